/* cgibind: CGI services for COBOL programs.
 *
 * C entry points, callable by name from a COBOL CALL statement. The five
 * upper-case entries and cgibind_cancel return the library's 32-bit return
 * code; the other cgibind_* entries return a result of their own and leave
 * the return code alone (see docs/api.md).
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

/* Writes the fields FIELD_TABLE describes as one compact JSON object and a
 * line feed, members in table order, dotted names nested, repeating fields
 * as arrays; the header (when it has not gone out) carries Content-Type:
 * application/json; charset=utf-8 unless cgibind_header took a
 * Content-Type line. Returns 0; 1, with nothing written after the header,
 * for a table the library cannot read (see docs/api.md). Leaves the return
 * code alone. */
CGIBIND_API int32_t cgibind_json_write(void *field_table);

/* One request after another: 0 when a request is ready to be served, 1
 * when there is none and the program should end. A CGI process gets its
 * own request, then 1; a process that a FastCGI server started gets each
 * request in turn. Each call finishes the request before it, and every
 * request finds the library as a fresh process does (see docs/api.md). */
CGIBIND_API int32_t cgibind_next_request(void);

/* The length in bytes of occurrence OCCURRENCE (counted from 1) of the
 * form value named NAME (NAME_LENGTH bytes; trailing spaces do not count)
 * as it arrived: after decoding, before any cut to its field. -1 when the
 * request has fewer values of that name. Form values of every body kind
 * (a query, urlencoded, multipart with its NAME.filename and NAME.type
 * values, JSON); cookies are not form values. Acquires the request when no
 * accept has. */
CGIBIND_API int32_t cgibind_value_length(const char *name, uint32_t name_length,
                                         uint32_t occurrence);

/* What became of the request body: 0 read whole, or none was sent; 1
 * refused, longer than CGIBIND_MAX_BODY; 2 refused, not well-formed; 3
 * shorter than CONTENT_LENGTH (the missing bytes read as spaces); 4
 * CONTENT_LENGTH refused (too large, or no memory for it or for its
 * values); 5 reading standard input failed. -1 before the request is
 * acquired. 1 and 2 also wrote one "cgibind:" line on standard error, 4
 * its "alloc mem failed" line; 3 and 5 write nothing there (see
 * docs/api.md). */
CGIBIND_API int32_t cgibind_body_status(void);

/* The outcome of the last CBL_DISPLAY_EXTERNAL: 0 written whole; 1 the
 * template could not be opened; 2 it could not be read; 3 a template a
 * failed read left open was still open. -1 before any display. */
CGIBIND_API int32_t cgibind_display_status(void);

/* Whether a display of the template NAME (NAME_LENGTH characters, found
 * as CBL_DISPLAY_EXTERNAL finds it) would open it, before anything goes out:
 * 0 it opens; 1 it cannot be opened; 3 a template a failed read left open
 * is still open. Writes nothing, so that a program can still answer with a
 * status and a page of its own. */
CGIBIND_API int32_t cgibind_template_check(const char *name,
                                           int32_t name_length);

/* Fills LENGTH bytes of TARGET with characters of A-Z a-z 0-9 - _, each
 * from 6 bits of the operating system's random source, for session ids
 * and form tokens. Returns 0; 1 when no random bytes can be had, and then
 * TARGET is all spaces. */
CGIBIND_API int32_t cgibind_random_token(char *target, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* CGIBIND_H */
