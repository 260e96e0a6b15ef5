// Start-up of the Windows program: the runtime expands wildcard patterns in
// the arguments ("*.1172") into the names of the matching files before main
// sees them, as a shell does elsewhere. Unquoted patterns only; a quoted
// argument is passed on as typed.

// Read by mingw-w64's start-up code; defining it here overrides the
// library's default of no expansion.
extern "C" {
int _dowildcard = -1;
}
