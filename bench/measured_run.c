/* measured_run REPORT PROGRAM [ARG ...]: runs PROGRAM as a child made by
 * fork from this small process, waits for it, and writes its CPU seconds
 * (user plus system) and peak resident set in KiB to REPORT; exits with
 * its status. A child that a large process starts with vfork or
 * posix_spawn reports that process's peak as its own, as exec takes the
 * high-water mark of the memory it leaves; this process is small. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: measured_run REPORT PROGRAM [ARG ...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    perror(argv[2]);
    return 126;
  }
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) {
    perror(argv[1]);
    return 126;
  }
  fprintf(report, "%.6f %ld\n",
          (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
              (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6,
          usage.ru_maxrss);
  fclose(report);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
