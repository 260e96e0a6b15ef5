// Entry point of tavrelo.
#include "front/run_driver.h"

int main(int argc, char** argv) {
  return run_driver(argc, argv);
}
