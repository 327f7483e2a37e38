// The POSIX host's request streams: a CGI process's own standard streams,
// or, when a FastCGI server started the process, those of the request the
// library's responder is serving (host/fastcgi.cpp). The other POSIX
// operations send their output, messages and input reads through these.
#pragma once

#include <cstddef>

namespace cgibind {

// True while a FastCGI request is being served. The request turns say
// when one begins and ends; the POSIX host keeps it (host_posix.cpp).
bool FASTCGI_SERVING();
void SET_FASTCGI_SERVING(bool serving);

// The request's standard output and error: exactly these bytes, as records
// written now. A client that has gone away, or a request the server
// aborted, makes them write nothing; no error is reported.
void FASTCGI_PUT_OUTPUT(const char *data, size_t length);
void FASTCGI_PUT_ERROR(const char *data, size_t length);

// Up to LENGTH bytes of the request's body: the number read, fewer at its
// end.
size_t FASTCGI_GET_INPUT(char *buffer, size_t length);

// The console (host_posix.cpp) while a FastCGI request is served: it keeps
// the request's output until it fills or the request ends, so that a
// response goes out in as few records as it fills. CONSOLE_APPEND adds
// bytes after those it holds (the program's own C stdio output takes this
// way, in order with the library's); TAKE_CONSOLE hands over what it holds
// and empties it: the bytes stay where they are until the next write.
void CONSOLE_APPEND(const char *data, size_t length);
void TAKE_CONSOLE(const char **data, size_t *length);

// Settles what the POSIX host takes from the process's own environment
// (the character set, the library's settings) before a request's
// environment takes its place (host_posix.cpp).
void SETTLE_PROCESS_SETTINGS();

}  // namespace cgibind
