/* cgibind: CGI services for COBOL programs.
 *
 * C entry points, callable by name from a COBOL CALL statement. The five
 * upper-case entries and cgibind_cancel return the library's 32-bit return
 * code; cgibind_header, cgibind_url_encode and cgibind_next_request return
 * a result of their own and leave the return code alone (see docs/api.md).
 */
#ifndef CGIBIND_H
#define CGIBIND_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define CGIBIND_API __attribute__((visibility("default")))
#else
#define CGIBIND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the library; reads and writes nothing. */
CGIBIND_API int32_t TAVRIN(void);

/* Web-server extension query: this library serves CGI only and answers 1.
 * The block is neither read nor written. */
CGIBIND_API int32_t PC_ISAPI_GET_EXT_BLOCK(void *block);

/* Stores the submitted form, then the cookies, into the fields that the
 * caller's FIELD-TABLE describes. */
CGIBIND_API int32_t CBL_ACCEPT_EXTERNAL(void *field_table);

/* Sends the template NAME (NAME_LENGTH characters) with every %%field%%
 * marker replaced by the field's value. */
CGIBIND_API int32_t CBL_DISPLAY_EXTERNAL(void *field_table, const char *name,
                                         int32_t name_length);

/* Writes LENGTH bytes of DATA to the browser. MODE: 0 unchanged, 1 without
 * trailing spaces, 2 HTML-escaped, 3 both; other values repeat the last
 * mode from 0 to 3. */
CGIBIND_API int32_t CBL_WRITE_BROWSER(const char *data, uint32_t length,
                                      int32_t mode);

/* Cancel entry: closes a template that a failed read left open. */
CGIBIND_API int32_t cgibind_cancel(void);

/* Takes one response header line, LENGTH bytes without trailing spaces
 * and without a line end, to go out ahead of the library's header at its
 * first output (a Content-Type line replaces "Content-type: text/html").
 * Returns 0 when taken; 1 when the header has gone out already; 2 when it
 * is no header line (empty, no "name:" of HTTP token characters, a byte
 * below 0x20 other than tab, or 0x7F, or a Content-Type with no value); 3
 * when the room for the lines (64 lines, 8192 bytes with their line feeds)
 * would overflow. Nothing is taken unless it returns 0. */
CGIBIND_API int32_t cgibind_header(const char *line, uint32_t length);

/* Percent-encodes SOURCE_LENGTH bytes of SOURCE without their trailing
 * spaces: A-Z a-z 0-9 - . _ ~ as they are, every other byte as %XY
 * (upper-case hex). Returns the encoded length n. When n <= TARGET_LENGTH
 * the target holds the encoding, filled with spaces; otherwise it is left
 * unchanged. The target may be the source itself. */
CGIBIND_API int32_t cgibind_url_encode(const char *source,
                                       uint32_t source_length, char *target,
                                       uint32_t target_length);

/* One request after another: 0 when a request is ready to be served, 1
 * when there is none and the program should end. A CGI process gets its
 * own request, then 1; a process that a FastCGI server started gets each
 * request in turn. Each call finishes the request before it, and every
 * request finds the library as a fresh process does (see docs/api.md). */
CGIBIND_API int32_t cgibind_next_request(void);

#ifdef __cplusplus
}
#endif

#endif /* CGIBIND_H */
