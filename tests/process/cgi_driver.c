/* cgi_driver: calls the entry points of libcgibind.so in the order its
 * arguments give, the way a COBOL program calls them, so that a whole CGI
 * request runs as one process: the environment and standard input go in,
 * the response comes out on standard output. Everything the driver reports
 * itself goes to standard error, so standard output carries only what the
 * library (and the printf step) wrote.
 *
 * Usage: cgi_driver STEP...
 *
 * Steps, run from left to right:
 *   tavrin               TAVRIN()
 *   ext                  PC_ISAPI_GET_EXT_BLOCK(block) with a 64-byte block;
 *                        "block changed" is reported if any byte changed
 *   cancel               cgibind_cancel()
 *   table:ENTRIES        builds a new FIELD_TABLE in place of the last one.
 *                        ENTRIES is empty (an empty table) or entries
 *                        NAME=LEN[*MAX[/STRIDE]] separated by ','; MAX
 *                        defaults to 1, STRIDE to LEN. The name is taken up
 *                        to the last '=' and may hold anything but ','.
 *                        Every entry is: name length (1 byte), name, field
 *                        length, occurrence counter (0), maximum, stride
 *                        (4 bytes each, big-endian), then the address of
 *                        the first occurrence as a native pointer; a 0 byte
 *                        ends the table. Storage starts as spaces.
 *   reset                sets every occurrence counter to 0
 *   poke:NAME:PART:HEX   overwrites bytes of NAME's entry with the bytes HEX
 *                        gives, from the start of PART: size (the name
 *                        length byte), length, counter, maximum, stride or
 *                        base; they may run on into the parts after it
 *   nullbase:NAME        sets the base address of NAME's entry to null
 *   within:NAME:OTHER:N  points NAME's entry (and what set and dump use of
 *                        it) N bytes into OTHER's storage, as a program
 *                        whose entries overlap does; all of NAME's
 *                        occurrences must lie within OTHER's storage
 *   set:NAME:K:VALUE     fills occurrence K of field NAME with VALUE,
 *                        space-filled, cut at the field's length (NAME must
 *                        not hold ':'; VALUE may)
 *   sethex:NAME:K:HEX    the same with the bytes given in hexadecimal
 *   setfile:NAME:PATH    the occurrences of NAME in turn take the bytes of
 *                        the file PATH, each its field length of them
 *   accept               CBL_ACCEPT_EXTERNAL(table)
 *   json                 cgibind_json_write(table)
 *   display:NAME         CBL_DISPLAY_EXTERNAL(table, NAME, strlen(NAME))
 *   displayn:N:NAME      the same with N as the name length: the name stands
 *                        in a block as long as the library reads (N, at
 *                        most 265, at least strlen(NAME)), the bytes after
 *                        it 0x01 0x02 ... as other storage would be
 *   write:MODE:TEXT      CBL_WRITE_BROWSER(TEXT, strlen(TEXT), MODE)
 *   writehex:MODE:HEX    CBL_WRITE_BROWSER with the bytes HEX gives
 *   writefile:MODE:PATH  CBL_WRITE_BROWSER with the whole file PATH
 *   header:TEXT          cgibind_header(TEXT, strlen(TEXT))
 *   headerhex:HEX        cgibind_header with the bytes HEX gives
 *   urlencode:N:TEXT     cgibind_url_encode(TEXT, strlen(TEXT), target, N)
 *                        with a target of N bytes that start as '#';
 *                        reported as "urlencode RESULT \"TARGET\"", the
 *                        target escaped as by dump
 *   urlencodehex:N:HEX   the same with the bytes HEX gives
 *   valuelength:K:NAME   cgibind_value_length(NAME, strlen(NAME), K),
 *                        reported as "rc cgibind_value_length N"
 *   valuelengths:NAME    cgibind_value_length of every occurrence of NAME
 *                        in turn, up to the first -1, reported as
 *                        "valuelengths NAME COUNT SUM"
 *   templatecheck:NAME   cgibind_template_check(NAME, strlen(NAME))
 *   bodystatus           cgibind_body_status(), reported as "rc ... N"
 *   displaystatus        cgibind_display_status(), the same
 *   token:N              cgibind_random_token into N bytes that start as
 *                        '#', reported as "token RESULT \"TARGET\""
 *   tokens:COUNT:N       COUNT tokens of N bytes, reported as "tokens
 *                        COUNT distinct D characters C failed F": how many
 *                        differ, and how many of the 64 characters showed
 *   dump                 for every field: "counter NAME=C", then one line
 *                        "field NAME[K]=\"...\"" per occurrence, its bytes
 *                        C-escaped (\\, \", \n, and \xHH for all other
 *                        bytes but printable ASCII)
 *   printf:TEXT          TEXT to stdout through stdio, not flushed
 *   readstdin            reads what is left of standard input and reports
 *                        it as "stdin \"...\"", escaped as by dump
 *   fdlimit:N            sets the soft limit of open descriptors to N, so
 *                        that the library finds no free descriptor (3 leaves
 *                        only standard input, output and error); a later
 *                        fdlimit raises it again
 *   interrupt:USEC       from now on a signal with a handler that does
 *                        nothing (installed without SA_RESTART) arrives
 *                        every USEC microseconds, so that slow system calls
 *                        fail with EINTR; interrupt:0 stops it (before the
 *                        driver's own reports, which stdio does not repeat)
 * *   next                 cgibind_next_request(), reported as
 *                        "rc cgibind_next_request N"
 *   serve STEP... end    the steps up to "end" (or to the last one) once
 *                        for every request cgibind_next_request hands out;
 *                        then "served N" and the steps after "end"
 *   setenv:NAME=VALUE    setenv(NAME, VALUE, 1); unsetenv:NAME likewise
 *   putenv:NAME=VALUE    putenv of a copy of NAME=VALUE (kept for the run)
 *   getenv:NAME          reports "env NAME=\"VALUE\"" (escaped as by dump)
 *                        or "env NAME unset"
 *
 * Every entry call is reported on standard error as "rc ENTRY VALUE", e.g.
 * "rc TAVRIN 0". Table names, texts and template names go to the library
 * in blocks of exactly their length, so that a sanitizer build sees any
 * read past them; each field's storage is followed by guard bytes that
 * are checked by dump and at the end.
 *
 * Exit status: 0; 2 for a step that cannot be parsed; 3 when a write past
 * a field's storage broke its guard bytes.
 */
#define _XOPEN_SOURCE 700 /* setrlimit, putenv */

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "cgibind.h"

enum { GUARD_SIZE = 16, GUARD_BYTE = 0xA5, EXT_BLOCK_SIZE = 64 };

struct field {
  char *name;
  size_t name_length;
  uint32_t length;
  uint32_t maximum;
  uint32_t stride;
  unsigned char *storage; /* occurrences, then GUARD_SIZE guard bytes */
  unsigned char *base;    /* the first occurrence: storage, or within */
  size_t storage_size;    /* without the guard */
  unsigned char *entry;   /* the field's entry in the table */
};

static struct field *fields;
static size_t field_count;
static unsigned char *table;
/* The length of the tokens that tokens:COUNT:N compares. */
static uint32_t token_length;

static void fail(const char *step, const char *why) {
  fprintf(stderr, "cgi_driver: %s: %s\n", why, step);
  exit(2);
}

static void *allocate(size_t size) {
  void *p = malloc(size > 0 ? size : 1);
  if (p == NULL) {
    fputs("cgi_driver: out of memory\n", stderr);
    exit(2);
  }
  return p;
}

/* A decimal number that fits in 32 bits, or failure. */
static int parse_u32(const char *text, size_t length, uint32_t *value) {
  uint64_t v = 0;
  if (length == 0 || length > 10) return 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (uint64_t)(text[i] - '0');
  }
  if (v > UINT32_MAX) return 0;
  *value = (uint32_t)v;
  return 1;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* HEX (pairs of hexadecimal digits, spaces allowed between them) as bytes
 * in a block of exactly their number. */
static unsigned char *parse_hex(const char *step, const char *hex,
                                size_t *length) {
  unsigned char *bytes = allocate(strlen(hex) / 2);
  size_t n = 0;
  for (const char *p = hex; *p != 0;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const int high = hex_value(p[0]);
    const int low = high < 0 ? -1 : hex_value(p[1]);
    if (low < 0) fail(step, "bad hexadecimal");
    bytes[n++] = (unsigned char)(high * 16 + low);
    p += 2;
  }
  *length = n;
  return bytes;
}

static void put_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

static uint32_t get_be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 |
         (uint32_t)p[3];
}

static unsigned char *counter_of(const struct field *f) {
  return f->entry + 1 + f->name_length + 4;
}

/* Occurrence K starts at K strides; the storage reaches the end of the
 * last one. */
static size_t storage_size(uint32_t length, uint32_t maximum, uint32_t stride) {
  if (maximum == 0) return 0;
  return (size_t)stride * (maximum - 1) + length;
}

static void free_table(void) {
  for (size_t i = 0; i < field_count; ++i) {
    free(fields[i].name);
    free(fields[i].storage);
  }
  free(fields);
  free(table);
  fields = NULL;
  field_count = 0;
  table = NULL;
}

/* NAME=LEN[*MAX[/STRIDE]] into F. */
static void parse_entry(const char *step, const char *text, size_t length,
                        struct field *f) {
  const char *equals = NULL;
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '=') equals = text + i;
  if (equals == NULL) fail(step, "entry without '='");
  f->name_length = (size_t)(equals - text);
  if (f->name_length == 0 || f->name_length > 255)
    fail(step, "name length not 1 to 255");
  f->name = allocate(f->name_length);
  memcpy(f->name, text, f->name_length);

  const char *p = equals + 1;
  const char *end = text + length;
  const char *star = memchr(p, '*', (size_t)(end - p));
  const char *slash = memchr(p, '/', (size_t)(end - p));
  const char *length_end = star != NULL ? star : slash != NULL ? slash : end;
  if (!parse_u32(p, (size_t)(length_end - p), &f->length))
    fail(step, "bad field length");
  f->maximum = 1;
  if (star != NULL) {
    const char *max_end = slash != NULL ? slash : end;
    if (slash != NULL && slash < star) fail(step, "'/' before '*'");
    if (!parse_u32(star + 1, (size_t)(max_end - star - 1), &f->maximum))
      fail(step, "bad maximum");
  }
  f->stride = f->length;
  if (slash != NULL &&
      !parse_u32(slash + 1, (size_t)(end - slash - 1), &f->stride))
    fail(step, "bad stride");

  f->storage_size = storage_size(f->length, f->maximum, f->stride);
  f->storage = allocate(f->storage_size + GUARD_SIZE);
  memset(f->storage, ' ', f->storage_size);
  memset(f->storage + f->storage_size, GUARD_BYTE, GUARD_SIZE);
  f->base = f->storage;
}

static void build_table(const char *step, const char *entries) {
  free_table();
  size_t count = 0;
  if (*entries != 0) {
    count = 1;
    for (const char *p = entries; *p != 0; ++p) count += *p == ',';
  }
  fields = allocate(count * sizeof *fields);
  size_t table_size = 1;
  const char *p = entries;
  for (size_t i = 0; i < count; ++i) {
    const char *comma = strchr(p, ',');
    const size_t length = comma != NULL ? (size_t)(comma - p) : strlen(p);
    parse_entry(step, p, length, &fields[i]);
    field_count = i + 1;
    table_size += 1 + fields[i].name_length + 16 + sizeof(void *);
    p += length + 1;
  }

  table = allocate(table_size);
  unsigned char *e = table;
  for (size_t i = 0; i < count; ++i) {
    struct field *f = &fields[i];
    f->entry = e;
    *e++ = (unsigned char)f->name_length;
    memcpy(e, f->name, f->name_length);
    e += f->name_length;
    put_be32(e, f->length);
    put_be32(e + 4, 0);
    put_be32(e + 8, f->maximum);
    put_be32(e + 12, f->stride);
    e += 16;
    memcpy(e, &f->storage, sizeof(void *));
    e += sizeof(void *);
  }
  *e = 0;
}

static struct field *find_field(const char *step, const char *name,
                                size_t length) {
  for (size_t i = 0; i < field_count; ++i)
    if (fields[i].name_length == length &&
        memcmp(fields[i].name, name, length) == 0)
      return &fields[i];
  fail(step, "no such field");
  return NULL;
}

/* set:NAME:K:VALUE and sethex:NAME:K:HEX. */
static void set_occurrence(const char *step, const char *args, int hex) {
  const char *colon = strchr(args, ':');
  if (colon == NULL) fail(step, "missing ':'");
  struct field *f = find_field(step, args, (size_t)(colon - args));
  const char *k_text = colon + 1;
  const char *colon2 = strchr(k_text, ':');
  if (colon2 == NULL) fail(step, "missing ':'");
  uint32_t k;
  if (!parse_u32(k_text, (size_t)(colon2 - k_text), &k) || k >= f->maximum)
    fail(step, "bad occurrence");
  size_t n;
  unsigned char *value;
  if (hex) {
    value = parse_hex(step, colon2 + 1, &n);
  } else {
    n = strlen(colon2 + 1);
    value = allocate(n);
    memcpy(value, colon2 + 1, n);
  }
  unsigned char *at = f->base + (size_t)f->stride * k;
  memset(at, ' ', f->length);
  memcpy(at, value, n < f->length ? n : f->length);
  free(value);
}

static void put_escaped_bytes(const unsigned char *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if (c == '\\' || c == '"')
      fprintf(stderr, "\\%c", c);
    else if (c == '\n')
      fputs("\\n", stderr);
    else if (c >= 0x20 && c < 0x7F)
      putc(c, stderr);
    else
      fprintf(stderr, "\\x%02x", c);
  }
}

static void put_escaped(const unsigned char *bytes, size_t n) {
  putc('"', stderr);
  put_escaped_bytes(bytes, n);
  putc('"', stderr);
}

/* What the library left of standard input. */
static void read_rest_of_stdin(void) {
  unsigned char buffer[4096];
  size_t got;
  fputs("stdin ", stderr);
  putc('"', stderr);
  while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0)
    put_escaped_bytes(buffer, got);
  putc('"', stderr);
  putc('\n', stderr);
}

static void limit_descriptors(const char *step, const char *count) {
  uint32_t n;
  if (!parse_u32(count, strlen(count), &n)) fail(step, "bad count");
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) fail(step, "getrlimit failed");
  limit.rlim_cur = n;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) fail(step, "setrlimit failed");
}

/* 1 when every field's guard bytes are intact; reports the broken ones. */
static int guards_intact(void) {
  int intact = 1;
  for (size_t i = 0; i < field_count; ++i) {
    const struct field *f = &fields[i];
    for (size_t g = 0; g < GUARD_SIZE; ++g)
      if (f->storage[f->storage_size + g] != GUARD_BYTE) {
        fprintf(stderr, "guard %.*s broken\n", (int)f->name_length, f->name);
        intact = 0;
        break;
      }
  }
  return intact;
}

static void dump(void) {
  for (size_t i = 0; i < field_count; ++i) {
    const struct field *f = &fields[i];
    fprintf(stderr, "counter %.*s=%lu\n", (int)f->name_length, f->name,
            (unsigned long)get_be32(counter_of(f)));
    for (uint32_t k = 0; k < f->maximum; ++k) {
      fprintf(stderr, "field %.*s[%lu]=", (int)f->name_length, f->name,
              (unsigned long)k);
      put_escaped(f->base + (size_t)f->stride * k, f->length);
      putc('\n', stderr);
    }
  }
  (void)guards_intact();
}

/* MODE:REST; returns REST. */
static const char *parse_mode(const char *step, const char *args,
                              int32_t *mode) {
  const char *colon = strchr(args, ':');
  if (colon == NULL) fail(step, "missing ':'");
  const char *p = args;
  int negative = *p == '-';
  if (negative) ++p;
  uint32_t v;
  if (!parse_u32(p, (size_t)(colon - p), &v) || v > INT32_MAX)
    fail(step, "bad mode");
  *mode = negative ? -(int32_t)v : (int32_t)v;
  return colon + 1;
}

static unsigned char *read_file(const char *step, const char *path,
                                size_t *length) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) fail(step, "cannot open");
  size_t size = 0, capacity = 4096;
  unsigned char *data = allocate(capacity);
  size_t got;
  while ((got = fread(data + size, 1, capacity - size, f)) > 0) {
    size += got;
    if (size == capacity) {
      capacity *= 2;
      data = realloc(data, capacity);
      if (data == NULL) fail(step, "out of memory");
    }
  }
  fclose(f);
  /* A block of exactly the file's size. */
  unsigned char *exact = allocate(size);
  memcpy(exact, data, size);
  free(data);
  *length = size;
  return exact;
}

/* setfile:NAME:PATH: the occurrences of NAME in turn take the file's bytes,
 * each its field length of them; the last one taken is space-filled. */
static void set_from_file(const char *step, const char *args) {
  const char *colon = strchr(args, ':');
  if (colon == NULL) fail(step, "missing ':'");
  struct field *f = find_field(step, args, (size_t)(colon - args));
  size_t n;
  unsigned char *bytes = read_file(step, colon + 1, &n);
  size_t at = 0;
  for (uint32_t k = 0; k < f->maximum && at < n; ++k) {
    unsigned char *occurrence = f->storage + (size_t)f->stride * k;
    const size_t take = n - at < f->length ? n - at : f->length;
    memset(occurrence, ' ', f->length);
    memcpy(occurrence, bytes + at, take);
    at += take;
  }
  free(bytes);
}

static void write_browser(const char *step, const char *args, int source) {
  int32_t mode;
  const char *rest = parse_mode(step, args, &mode);
  size_t n;
  unsigned char *data;
  if (source == 'h') {
    data = parse_hex(step, rest, &n);
  } else if (source == 'f') {
    data = read_file(step, rest, &n);
  } else {
    n = strlen(rest);
    data = allocate(n);
    memcpy(data, rest, n);
  }
  const int32_t rc = CBL_WRITE_BROWSER((const char *)data, (uint32_t)n, mode);
  fprintf(stderr, "rc CBL_WRITE_BROWSER %ld\n", (long)rc);
  free(data);
}

/* TEXT, or the bytes of HEX when HEX is set, in a block of exactly their
 * length. */
static unsigned char *step_bytes(const char *step, const char *text, int hex,
                                 size_t *n) {
  if (hex) return parse_hex(step, text, n);
  *n = strlen(text);
  unsigned char *bytes = allocate(*n);
  memcpy(bytes, text, *n);
  return bytes;
}

static void header(const char *step, const char *args, int hex) {
  size_t n;
  unsigned char *line = step_bytes(step, args, hex, &n);
  const int32_t rc = cgibind_header((const char *)line, (uint32_t)n);
  fprintf(stderr, "rc cgibind_header %ld\n", (long)rc);
  free(line);
}

/* urlencode:N:TEXT and urlencodehex:N:HEX. */
static void url_encode(const char *step, const char *args, int hex) {
  const char *colon = strchr(args, ':');
  if (colon == NULL) fail(step, "missing ':'");
  uint32_t room;
  if (!parse_u32(args, (size_t)(colon - args), &room))
    fail(step, "bad target length");
  size_t n;
  unsigned char *source = step_bytes(step, colon + 1, hex, &n);
  unsigned char *target = allocate(room);
  memset(target, '#', room);
  const int32_t rc = cgibind_url_encode((const char *)source, (uint32_t)n,
                                        (char *)target, room);
  fprintf(stderr, "urlencode %ld ", (long)rc);
  put_escaped(target, room);
  putc('\n', stderr);
  free(source);
  free(target);
}

/* valuelength:K:NAME */
static void value_length(const char *step, const char *args) {
  const char *colon = strchr(args, ':');
  if (colon == NULL) fail(step, "missing ':'");
  uint32_t k;
  if (!parse_u32(args, (size_t)(colon - args), &k))
    fail(step, "bad occurrence");
  const size_t n = strlen(colon + 1);
  char *name = allocate(n);
  memcpy(name, colon + 1, n);
  fprintf(stderr, "rc cgibind_value_length %ld\n",
          (long)cgibind_value_length(name, (uint32_t)n, k));
  free(name);
}

/* valuelengths:NAME */
static void all_value_lengths(const char *name) {
  const uint32_t n = (uint32_t)strlen(name);
  unsigned long count = 0, sum = 0;
  for (uint32_t k = 1;; ++k) {
    const int32_t length = cgibind_value_length(name, n, k);
    if (length < 0) break;
    ++count;
    sum += (unsigned long)length;
  }
  fprintf(stderr, "valuelengths %s %lu %lu\n", name, count, sum);
}

/* token:N */
static void random_token(const char *step, const char *args) {
  uint32_t room;
  if (!parse_u32(args, strlen(args), &room)) fail(step, "bad length");
  unsigned char *target = allocate(room);
  memset(target, '#', room);
  const int32_t rc = cgibind_random_token((char *)target, room);
  fprintf(stderr, "token %ld ", (long)rc);
  put_escaped(target, room);
  putc('\n', stderr);
  free(target);
}

static int compare_tokens(const void *a, const void *b) {
  return memcmp(*(unsigned char *const *)a, *(unsigned char *const *)b,
                token_length);
}

/* tokens:COUNT:N */
static void many_tokens(const char *step, const char *args) {
  const char *colon = strchr(args, ':');
  if (colon == NULL) fail(step, "missing ':'");
  uint32_t count;
  if (!parse_u32(args, (size_t)(colon - args), &count) ||
      !parse_u32(colon + 1, strlen(colon + 1), &token_length) || count == 0 ||
      token_length == 0)
    fail(step, "bad count or length");
  unsigned char *all = allocate((size_t)count * token_length);
  unsigned char **sorted = allocate((size_t)count * sizeof *sorted);
  int seen[256] = {0};
  unsigned long failed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    sorted[i] = all + (size_t)i * token_length;
    if (cgibind_random_token((char *)sorted[i], token_length) != 0) ++failed;
    for (uint32_t k = 0; k < token_length; ++k) seen[sorted[i][k]] = 1;
  }
  qsort(sorted, count, sizeof *sorted, compare_tokens);
  unsigned long distinct = 1, characters = 0;
  for (uint32_t i = 1; i < count; ++i)
    if (memcmp(sorted[i - 1], sorted[i], token_length) != 0) ++distinct;
  for (int c = 0; c < 256; ++c) characters += (unsigned long)seen[c];
  fprintf(stderr, "tokens %lu distinct %lu characters %lu failed %lu\n",
          (unsigned long)count, distinct, characters, failed);
  free(sorted);
  free(all);
}

static void display(const char *name) {
  const size_t n = strlen(name);
  char *copy = allocate(n);
  memcpy(copy, name, n);
  const int32_t rc = CBL_DISPLAY_EXTERNAL(table, copy, (int32_t)n);
  fprintf(stderr, "rc CBL_DISPLAY_EXTERNAL %ld\n", (long)rc);
  free(copy);
}

/* displayn:N:NAME. */
static void display_with_length(const char *step, const char *args) {
  int32_t length;
  const char *name = parse_mode(step, args, &length);
  const size_t n = strlen(name);
  size_t size = length < 0 ? 0 : (size_t)length < 265 ? (size_t)length : 265;
  if (size < n) size = n;
  char *block = allocate(size);
  for (size_t i = 0; i < size; ++i) block[i] = (char)(i - n + 1);
  memcpy(block, name, n);
  const int32_t rc = CBL_DISPLAY_EXTERNAL(table, block, length);
  fprintf(stderr, "rc CBL_DISPLAY_EXTERNAL %ld\n", (long)rc);
  free(block);
}

/* poke:NAME:PART:HEX and nullbase:NAME. */
static void poke(const char *step, const char *args) {
  static const char *const PARTS[] = {"size",    "length", "counter",
                                      "maximum", "stride", "base"};
  static const size_t AT[] = {0, 1, 5, 9, 13, 17};
  const char *colon = strchr(args, ':');
  if (colon == NULL) fail(step, "missing ':'");
  struct field *f = find_field(step, args, (size_t)(colon - args));
  const char *part = colon + 1;
  const char *colon2 = strchr(part, ':');
  if (colon2 == NULL) fail(step, "missing ':'");
  size_t at = SIZE_MAX;
  for (size_t i = 0; i < sizeof AT / sizeof AT[0]; ++i)
    if (strlen(PARTS[i]) == (size_t)(colon2 - part) &&
        strncmp(part, PARTS[i], strlen(PARTS[i])) == 0)
      at = AT[i] + (i > 0 ? f->name_length : 0);
  if (at == SIZE_MAX) fail(step, "no such part");
  size_t n;
  unsigned char *bytes = parse_hex(step, colon2 + 1, &n);
  if (at + n > 1 + f->name_length + 16 + sizeof(void *))
    fail(step, "past the entry");
  memcpy(f->entry + at, bytes, n);
  free(bytes);
}

/* within:NAME:OTHER:N. */
static void point_within(const char *step, const char *args) {
  const char *colon = strchr(args, ':');
  if (colon == NULL) fail(step, "missing ':'");
  struct field *f = find_field(step, args, (size_t)(colon - args));
  const char *other_name = colon + 1;
  const char *colon2 = strchr(other_name, ':');
  if (colon2 == NULL) fail(step, "missing ':'");
  const struct field *other =
      find_field(step, other_name, (size_t)(colon2 - other_name));
  uint32_t n;
  if (!parse_u32(colon2 + 1, strlen(colon2 + 1), &n) ||
      n > other->storage_size || f->storage_size > other->storage_size - n)
    fail(step, "not within the other field's storage");
  f->base = other->storage + n;
  memcpy(f->entry + 1 + f->name_length + 16, &f->base, sizeof(void *));
}

static void ext(void) {
  unsigned char block[EXT_BLOCK_SIZE];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = (unsigned char)(i * 7);
  const int32_t rc = PC_ISAPI_GET_EXT_BLOCK(block);
  fprintf(stderr, "rc PC_ISAPI_GET_EXT_BLOCK %ld\n", (long)rc);
  for (size_t i = 0; i < sizeof block; ++i)
    if (block[i] != (unsigned char)(i * 7)) {
      fputs("block changed\n", stderr);
      break;
    }
}

static void ignore_signal(int signal_number) {
  (void)signal_number;
}

static timer_t interrupt_timer;
static int interrupt_timer_made;

static void interrupt_every(const char *step, const char *args) {
  char *end;
  const long usec = strtol(args, &end, 10);
  if (*end != 0 || usec < 0 || usec >= 1000000) fail(step, "bad interval");
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; /* no SA_RESTART: interrupted calls fail with EINTR */
  if (sigaction(SIGUSR1, &action, NULL) != 0) fail(step, "sigaction");
  struct sigevent event;
  memset(&event, 0, sizeof event);
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGUSR1;
  if (!interrupt_timer_made &&
      timer_create(CLOCK_MONOTONIC, &event, &interrupt_timer) != 0)
    fail(step, "timer_create");
  interrupt_timer_made = 1;
  struct itimerspec every;
  every.it_interval.tv_sec = 0;
  every.it_interval.tv_nsec = usec * 1000;
  every.it_value = every.it_interval;
  if (timer_settime(interrupt_timer, 0, &every, NULL) != 0)
    fail(step, "timer_settime");
}

/* Copies of putenv's strings: the environment points at them until the
 * end of the run, and so does this list (kept, not optimised away), so
 * that they are never lost. */
static char *volatile put_strings[256];
static size_t put_count;

static void environment_step(const char *step, const char *what,
                             const char *args) {
  int rc = 0;
  if (strcmp(what, "getenv") == 0) {
    const char *value = getenv(args);
    fprintf(stderr, "env %s", args);
    if (value == NULL) {
      fputs(" unset\n", stderr);
    } else {
      putc('=', stderr);
      put_escaped((const unsigned char *)value, strlen(value));
      putc('\n', stderr);
    }
    return;
  }
  if (strcmp(what, "unsetenv") == 0) {
    rc = unsetenv(args);
  } else if (strcmp(what, "putenv") == 0) {
    if (put_count == sizeof put_strings / sizeof put_strings[0])
      fail(step, "too many putenv steps");
    char *copy = allocate(strlen(args) + 1);
    strcpy(copy, args);
    put_strings[put_count++] = copy;
    rc = putenv(copy);
  } else {
    const char *equals = strchr(args, '=');
    if (equals == NULL) fail(step, "missing '='");
    char *name = allocate((size_t)(equals - args) + 1);
    memcpy(name, args, (size_t)(equals - args));
    name[equals - args] = 0;
    rc = setenv(name, equals + 1, 1);
    free(name);
  }
  fprintf(stderr, "rc %s %d\n", what, rc);
}

/* "WORD:" at the start of STEP: returns what follows, else NULL. */
static const char *after(const char *step, const char *word) {
  const size_t n = strlen(word);
  return strncmp(step, word, n) == 0 && step[n] == ':' ? step + n + 1 : NULL;
}

static void run_step(const char *step) {
  const char *args;
  if (strcmp(step, "tavrin") == 0) {
    fprintf(stderr, "rc TAVRIN %ld\n", (long)TAVRIN());
  } else if (strcmp(step, "ext") == 0) {
    ext();
  } else if (strcmp(step, "cancel") == 0) {
    fprintf(stderr, "rc cgibind_cancel %ld\n", (long)cgibind_cancel());
  } else if ((args = after(step, "table")) != NULL) {
    build_table(step, args);
  } else if (strcmp(step, "reset") == 0) {
    for (size_t f = 0; f < field_count; ++f)
      put_be32(counter_of(&fields[f]), 0);
  } else if ((args = after(step, "poke")) != NULL) {
    poke(step, args);
  } else if ((args = after(step, "nullbase")) != NULL) {
    struct field *f = find_field(step, args, strlen(args));
    memset(f->entry + 1 + f->name_length + 16, 0, sizeof(void *));
  } else if ((args = after(step, "within")) != NULL) {
    point_within(step, args);
  } else if ((args = after(step, "set")) != NULL) {
    set_occurrence(step, args, 0);
  } else if ((args = after(step, "sethex")) != NULL) {
    set_occurrence(step, args, 1);
  } else if (strcmp(step, "accept") == 0) {
    if (table == NULL) build_table(step, "");
    fprintf(stderr, "rc CBL_ACCEPT_EXTERNAL %ld\n",
            (long)CBL_ACCEPT_EXTERNAL(table));
  } else if (strcmp(step, "json") == 0) {
    if (table == NULL) build_table(step, "");
    fprintf(stderr, "rc cgibind_json_write %ld\n",
            (long)cgibind_json_write(table));
  } else if ((args = after(step, "displayn")) != NULL) {
    if (table == NULL) build_table(step, "");
    display_with_length(step, args);
  } else if ((args = after(step, "display")) != NULL) {
    if (table == NULL) build_table(step, "");
    display(args);
  } else if ((args = after(step, "write")) != NULL) {
    write_browser(step, args, 't');
  } else if ((args = after(step, "writehex")) != NULL) {
    write_browser(step, args, 'h');
  } else if ((args = after(step, "setfile")) != NULL) {
    set_from_file(step, args);
  } else if ((args = after(step, "writefile")) != NULL) {
    write_browser(step, args, 'f');
  } else if ((args = after(step, "header")) != NULL) {
    header(step, args, 0);
  } else if ((args = after(step, "headerhex")) != NULL) {
    header(step, args, 1);
  } else if ((args = after(step, "urlencode")) != NULL) {
    url_encode(step, args, 0);
  } else if ((args = after(step, "urlencodehex")) != NULL) {
    url_encode(step, args, 1);
  } else if ((args = after(step, "valuelengths")) != NULL) {
    all_value_lengths(args);
  } else if ((args = after(step, "valuelength")) != NULL) {
    value_length(step, args);
  } else if ((args = after(step, "templatecheck")) != NULL) {
    const size_t n = strlen(args);
    char *name = allocate(n);
    memcpy(name, args, n);
    fprintf(stderr, "rc cgibind_template_check %ld\n",
            (long)cgibind_template_check(name, (int32_t)n));
    free(name);
  } else if (strcmp(step, "bodystatus") == 0) {
    fprintf(stderr, "rc cgibind_body_status %ld\n",
            (long)cgibind_body_status());
  } else if (strcmp(step, "displaystatus") == 0) {
    fprintf(stderr, "rc cgibind_display_status %ld\n",
            (long)cgibind_display_status());
  } else if ((args = after(step, "tokens")) != NULL) {
    many_tokens(step, args);
  } else if ((args = after(step, "token")) != NULL) {
    random_token(step, args);
  } else if (strcmp(step, "dump") == 0) {
    dump();
  } else if (strcmp(step, "readstdin") == 0) {
    read_rest_of_stdin();
  } else if ((args = after(step, "fdlimit")) != NULL) {
    limit_descriptors(step, args);
  } else if ((args = after(step, "interrupt")) != NULL) {
    interrupt_every(step, args);
  } else if ((args = after(step, "printf")) != NULL) {
    printf("%s", args);
  } else if (strcmp(step, "next") == 0) {
    fprintf(stderr, "rc cgibind_next_request %ld\n",
            (long)cgibind_next_request());
  } else if ((args = after(step, "setenv")) != NULL) {
    environment_step(step, "setenv", args);
  } else if ((args = after(step, "unsetenv")) != NULL) {
    environment_step(step, "unsetenv", args);
  } else if ((args = after(step, "putenv")) != NULL) {
    environment_step(step, "putenv", args);
  } else if ((args = after(step, "getenv")) != NULL) {
    environment_step(step, "getenv", args);
  } else {
    fail(step, "unknown step");
  }
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "serve") != 0) {
      run_step(argv[i]);
      continue;
    }
    int end = i + 1;
    while (end < argc && strcmp(argv[end], "end") != 0) ++end;
    long served = 0;
    while (cgibind_next_request() == 0) {
      for (int k = i + 1; k < end; ++k) run_step(argv[k]);
      ++served;
    }
    fprintf(stderr, "served %ld\n", served);
    i = end;
  }
  const int intact = guards_intact();
  free_table();
  return intact ? 0 : 3;
}
