// Entry point of tavrelo: two front doors. A first argument that is one of
// the options opens the option mode for scripts; anything else, the dialogue.
#include "front/option_mode.h"
#include "front/run_driver.h"

int main(int argc, char** argv) {
  return starts_option_mode(argc, argv) ? run_option_mode(argc, argv) : run_driver(argc, argv);
}
