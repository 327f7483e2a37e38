/* cgibind: CGI services for COBOL programs.
 *
 * Six C entry points, callable by name from a COBOL CALL statement.
 * Every entry returns the library's 32-bit return code (see docs/api.md).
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

#ifdef __cplusplus
}
#endif

#endif /* CGIBIND_H */
