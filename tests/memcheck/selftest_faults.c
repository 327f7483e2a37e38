/* A stand-in for the driver with the three kinds of fault memcheck must
 * report: a read past a block, a branch on bytes never written, and a
 * block never freed. memcheck.selftest runs the process tests with it
 * behind memcheck_driver's main, and they must fail with each reported.
 */
#include <stdlib.h>

int cgi_driver_main(int argc, char **argv);

/* Through these the compiler cannot see which block is read. */
static char *volatile kept;
static volatile int seen;

int cgi_driver_main(int argc, char **argv) {
  (void)argv;
  kept = malloc(8);
  char *block = kept;
  if (block == NULL) return 1;
  const char *bytes = kept;
  seen = bytes[7 + argc];        /* past the block: argc > 0 */
  if (bytes[0] == 'x') seen = 1; /* never written */
  free(block);
  kept = malloc(16); /* then lost */
  kept = NULL;
  return 0;
}
