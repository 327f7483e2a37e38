/* fixed_page: the smallest CGI program worth measuring against. It reads
 * nothing and writes the same page every time, nearly as long as the
 * sample application's form page (2.8 KB of 3 KB), in one write: what the web
 * server and process start-up cost with no library, no COBOL run-time and
 * no templates. The load test runs it beside the sample application.
 *
 * Built with FIXED_PAGE_FASTCGI (target fixed_page_fcgi) it is the same
 * page from libfcgi's FCGI_Accept loop: one process serving request after
 * request, for the load test's FastCGI servers.
 */
#define _POSIX_C_SOURCE 200809L

#ifdef FIXED_PAGE_FASTCGI
#include <fcgi_stdio.h>
#else
#include <stdio.h>
#endif
#include <string.h>
#include <unistd.h>

#define LINES 64

int main(void) {
  static const char head[] =
      "Content-type: text/html\n\n"
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Fixed page</title>\n</head>\n<body>\n<h1>Fixed page</h1>\n"
      "<ul>\n";
  static const char foot[] = "</ul>\n</body>\n</html>\n";
  char page[sizeof head + LINES * 48 + sizeof foot];
  size_t n = 0;
  memcpy(page, head, sizeof head - 1);
  n += sizeof head - 1;
  for (int i = 1; i <= LINES; ++i) {
    const int put = snprintf(page + n, sizeof page - n,
                             "<li>Line %02d of the same fixed page.</li>\n", i);
    if (put < 0 || (size_t)put >= sizeof page - n) return 1;
    n += (size_t)put;
  }
  memcpy(page + n, foot, sizeof foot - 1);
  n += sizeof foot - 1;
#ifdef FIXED_PAGE_FASTCGI
  while (FCGI_Accept() >= 0)
    if (fwrite(page, 1, n, stdout) != n) return 1;
#else
  for (size_t done = 0; done < n;) {
    const ssize_t w = write(1, page + done, n - done);
    if (w <= 0) return 1;
    done += (size_t)w;
  }
#endif
  return 0;
}
