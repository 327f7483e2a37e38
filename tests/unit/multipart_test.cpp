// multipart/form-data bodies through CBL_ACCEPT_EXTERNAL: the boundary taken
// from CONTENT_TYPE, the parts cut into pairs (content, file name, type),
// and the malformed bodies that give only their complete parts.
#include <string>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

// The fields every case accepts into.
const std::vector<FieldTable::Field> FIELDS = {
    {"a", 8},        {"b", 8},    {"r", 6, 3}, {"f", 24},  {"f.filename", 20},
    {"f.type", 12},  {"a\"b", 4}, {"c", 4},    {"g\\", 4}, {"g\\.filename", 20},
    {"g\\.type", 4},
};

// The fields that the accept filled: "name=value" with trailing spaces
// dropped, occurrences joined by "|", fields by " ".
std::string FILLED(const FieldTable &t) {
  // Goes through FIELDS in its own order, not the order of the parts, so a case that sends a file
  // part before "a" still expects "a=" first.
  std::string out;
  for (size_t i = 0; i < FIELDS.size(); ++i) {
    const uint32_t n = t.counter(i);
    // A field that received an empty value has a count and appears as "b=", while one that
    // received nothing is left out. The cases rely on this difference.
    if (n == 0) continue;
    if (!out.empty()) out += ' ';
    out += FIELDS[i].name + "=";
    // The second bound keeps the reading within the occurrences the field has, whatever the
    // counter says.
    for (uint32_t k = 0; k < n && k < FIELDS[i].maximum; ++k) {
      std::string v = t.value(i, k);
      // For a value of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
      // value becomes empty.
      v.resize(v.find_last_not_of(' ') + 1);
      out += (k > 0 ? "|" : "") + v;
    }
  }
  return out;
}

// A part with a Content-Disposition of form-data named NAME (as written:
// quotes and parameters included), CONTENT, and the line end EOL.
std::string PART(const std::string &disposition, const std::string &content,
                 const std::string &eol = "\r\n") {
  // The line end after the content belongs to the delimiter that follows, not to the content.
  // Parts can therefore be joined as they are, but the last one is complete only once CLOSE or
  // another delimiter comes after it.
  return "--XyZ" + eol + "Content-Disposition: form-data; " + disposition +
         eol + eol + content + eol;
}

const std::string TYPE = "multipart/form-data; boundary=XyZ";
// The two hyphens after the boundary end the whole body: parts behind this line are not read.
const std::string CLOSE = "--XyZ--\r\n";

struct Case {
  const char *label;
  std::string content_type;
  std::string body;
  // The text FILLED must return; empty when no field may be filled.
  std::string filled;
};

class MultipartTest : public HostTest {
 protected:
  // Runs each case as a POST of its own, from a fresh process state to a new table, so counters
  // start at zero. The cookie, when given, is the same for all the cases of the call.
  void ACCEPT_CASES(const std::vector<Case> &cases,
                    const char *cookie = nullptr) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.label) + ": " + ESCAPED(c.body));
      FRESH_PROCESS();
      test_host::SET_ENV("REQUEST_METHOD", "POST");
      // Exactly the size of the body, so that nothing is added behind it; other lengths have their
      // own test below.
      test_host::SET_ENV("CONTENT_LENGTH", std::to_string(c.body.size()));
      test_host::SET_ENV("CONTENT_TYPE", c.content_type);
      if (cookie) test_host::SET_ENV("HTTP_COOKIE", cookie);
      test_host::SET_STDIN(c.body);
      FieldTable t(FIELDS);
      CBL_ACCEPT_EXTERNAL(t.table());
      // Compared in escaped form, because contents may hold CR, LF and NUL bytes.
      EXPECT_EQ(ESCAPED(FILLED(t)), ESCAPED(c.filled));
    }
  }
};

// A part with a filename parameter fills three fields: its content under its name, and the file
// name and type under NAME.filename and NAME.type. The type is stored empty when the part has no
// Content-Type, and an empty file name still counts as a file.
TEST_F(MultipartTest, PartsBecomePairs) {
  // Values are cut at the field size. The content with a NUL has nine bytes for the eight of field
  // "a", so the final "y" is lost, and "application/octet-stream" keeps its first 12 bytes. The
  // file content that ends in two line ends keeps one, since the other belongs to the delimiter.
  // In the preamble, "--XyZ" followed by more text on its line opens no part.
  ACCEPT_CASES({
      {"two parts", TYPE,
       PART("name=\"a\"", "one") + PART("name=\"b\"", "two") + CLOSE,
       "a=one b=two"},
      {"LF line ends", TYPE,
       PART("name=\"a\"", "one", "\n") + PART("name=\"b\"", "two", "\n") +
           "--XyZ--\n",
       "a=one b=two"},
      {"preamble and epilogue", TYPE,
       "This is a preamble.\r\n--XyZ is not a delimiter here\r\n" +
           PART("name=\"a\"", "one") + CLOSE + "epilogue\r\n" +
           PART("name=\"b\"", "two"),
       "a=one"},
      {"no line end after the close delimiter", TYPE,
       PART("name=\"a\"", "one") + "--XyZ--", "a=one"},
      {"content as bytes: no decoding, CR, LF and NUL kept", TYPE,
       PART("name=\"a\"", std::string("x+%41\r\n\0y", 9)) + CLOSE,
       std::string("a=x+%41\r\n\0", 10)},
      {"empty parts", TYPE,
       PART("name=\"a\"", "") + PART("name=\"b\"", "") +
           PART("name=\"c\"", "3") + CLOSE,
       "a= b= c=3"},
      {"a part with a file and one without", TYPE,
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; "
       "filename=\"data.csv\"\r\nContent-Type: text/csv\r\n\r\n"
       "id,qty\r\n1,2\r\n\r\n" +
           PART("name=\"a\"", "one") + CLOSE,
       "a=one f=id,qty\r\n1,2\r\n f.filename=data.csv f.type=text/csv"},
      {"a file part without a Content-Type", TYPE,
       "--XyZ\r\nContent-Disposition: form-data; name=f; "
       "filename=x.txt\r\n\r\nhi\r\n" +
           CLOSE,
       "f=hi f.filename=x.txt f.type="},
      {"an empty file name (no file chosen)", TYPE,
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; "
       "filename=\"\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n" +
           CLOSE,
       "f= f.filename= f.type=application/"},
      {"the same name repeated", TYPE,
       PART("name=\"r\"", "1") + PART("name=\"r\"", "2") +
           PART("name=\"r\"", "3") + PART("name=\"r\"", "4") + CLOSE,
       "r=1|2|3"},
      {"a value cut at its field", TYPE,
       PART("name=\"a\"", "123456789") + CLOSE, "a=12345678"},
  });
}

// A quoted name or filename is read as browsers write it: up to the next
// '"', a backslash a byte like any other, and %22, %0D and %0A standing
// for '"', CR and LF. The boundary of CONTENT_TYPE, an HTTP header field,
// keeps HTTP's quoting: there a backslash takes the byte after it.
TEST_F(MultipartTest, QuotingAndLetterCase) {
  ACCEPT_CASES({
      {"a backslash is a byte of the name: the quote after it ends it", TYPE,
       PART("name=\"g\\\"b", "q") + CLOSE, "g\\=q"},
      {"a backslash in a filename", TYPE,
       PART("name=\"f\"; filename=\"a\\b.txt\"", "z") + CLOSE,
       "f=z f.filename=a\\b.txt f.type="},
      {"a name that ends in a backslash keeps the filename after it", TYPE,
       PART("name=\"g\\\"; filename=\"doc.txt\"", "z") + CLOSE,
       "g\\=z g\\.filename=doc.txt g\\.type="},
      {"%22 in a quoted name is a quote", TYPE,
       PART("name=\"a%22b\"", "q") + CLOSE, "a\"b=q"},
      {"%0D and %0A in a quoted filename are CR and LF, %22 a quote", TYPE,
       PART("name=\"f\"; filename=\"x%0D%0Ay%22.txt\"", "z") + CLOSE,
       "f=z f.filename=x\r\ny\".txt f.type="},
      {"other escapes, lower-case ones and a cut one stay as they are", TYPE,
       PART("name=\"f\"; filename=\"%41%0d%0a%2%\"", "z") + CLOSE,
       "f=z f.filename=%41%0d%0a%2% f.type="},
      {"a token is taken as it is: no %22 in it is decoded", TYPE,
       PART("name=a%22b", "q") + PART("name=\"a\"", "1") + CLOSE, "a=1"},
      {"a quoted boundary: a backslash takes the byte after it",
       "multipart/form-data; boundary=\"X\\yZ\"",
       PART("name=\"a\"", "one") + CLOSE, "a=one"},
      {"token name, spaces around", TYPE, PART("name = a ", "t") + CLOSE,
       "a=t"},
      {"a ';' inside a quoted filename", TYPE,
       "--XyZ\r\nContent-Disposition: form-data; filename=\"a;b\\\\c\"; "
       "name=\"f\"\r\n\r\nz\r\n" +
           CLOSE,
       "f=z f.filename=a;b\\\\c f.type="},
      {"header and parameter names in any case", TYPE,
       "--XyZ\r\nCONTENT-disposition: Form-Data; NAME=\"f\"; "
       "FileName=\"u.txt\"\r\ncontent-TYPE:  text/plain \r\n\r\nv\r\n" +
           CLOSE,
       "f=v f.filename=u.txt f.type=text/plain"},
      {"media type and boundary parameter in any case",
       "Multipart/Form-Data; charset=utf-8; BOUNDARY=XyZ",
       PART("name=\"a\"", "one") + CLOSE, "a=one"},
      {"quoted boundary", "multipart/form-data; boundary=\"Xy Z\"",
       "--Xy Z\r\nContent-Disposition: form-data; name=a\r\n\r\nq\r\n"
       "--Xy Z--\r\n",
       "a=q"},
      {"only the first name counts", TYPE,
       PART("name=\"a\"; name=\"b\"", "1") + CLOSE, "a=1"},
      {"filename* is not filename", TYPE,
       PART("name=\"f\"; filename*=UTF-8''x.txt", "1") + CLOSE, "f=1"},
      {"a disposition other than form-data", TYPE,
       "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n" +
           PART("name=\"b\"", "2") + CLOSE,
       "b=2"},
      {"transport padding after a delimiter", TYPE,
       "--XyZ \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n" +
           CLOSE,
       "a=1"},
  });
}

TEST_F(MultipartTest, BoundaryInsideAValue) {
  // A delimiter must start a line and have nothing but padding, or the closing hyphens, after the
  // boundary. So "--XyZ--" behind an "x" is content, and so is a line "--XyZzy", which goes on
  // past the boundary. In the last case the line "--XyZ" holds only the first half of the boundary
  // XyZXyZ.
  ACCEPT_CASES({
      {"in the middle of a line", TYPE, PART("name=\"a\"", "x--XyZ--") + CLOSE,
       "a=x--XyZ--"},
      {"at a line start, more after it", TYPE,
       PART("name=\"f\"", "1\r\n--XyZzy\r\n2") + CLOSE, "f=1\r\n--XyZzy\r\n2"},
      {"a longer boundary's prefix", "multipart/form-data; boundary=XyZXyZ",
       "--XyZXyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n"
       "--XyZ\r\n--XyZXyZ--",
       "a=--XyZ"},
  });
}

// Malformed bodies give the parts that are complete and nothing else; the
// form is never read as form text.
TEST_F(MultipartTest, MalformedBodiesGiveTheCompleteParts) {
  // A part counts once the delimiter after it has been found. Without a closing boundary "a" is
  // still stored, because the delimiter of "b" ends it, but "b" is lost; with only "--Xy" at the
  // end even "a" is lost. Headers cut off by a delimiter cost that part alone, and the next one is
  // read as usual. The body "a=1&b=2" would fill two fields as form text, so its empty result
  // shows that the multipart reading was not given up.
  ACCEPT_CASES({
      {"no closing boundary", TYPE,
       PART("name=\"a\"", "one") + PART("name=\"b\"", "two"), "a=one"},
      {"ends inside a delimiter", TYPE, PART("name=\"a\"", "one") + "--Xy", ""},
      {"a part without headers", TYPE,
       "--XyZ\r\n\r\nlost\r\n" + PART("name=\"a\"", "one") + CLOSE, "a=one"},
      {"headers that never end", TYPE,
       "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n" +
           PART("name=\"a\"", "one") + CLOSE,
       "a=one"},
      {"a part without a name", TYPE,
       PART("filename=\"x\"", "1") + PART("name=\"a\"", "one") + CLOSE,
       "a=one"},
      {"a header line without a colon", TYPE,
       "--XyZ\r\nnonsense\r\nContent-Disposition: form-data; name=a\r\n\r\n"
       "1\r\n" +
           CLOSE,
       "a=1"},
      {"a boundary that never appears", TYPE, "a=1&b=2", ""},
      {"an empty body", TYPE, "", ""},
      {"delimiters only", TYPE, "--XyZ\r\n--XyZ\r\n--XyZ--", ""},
      {"a close delimiter first", TYPE, CLOSE + PART("name=a", "1") + CLOSE,
       ""},
      {"an unterminated quoted name", TYPE,
       "--XyZ\r\nContent-Disposition: form-data; name=\"ab\r\n\r\n1\r\n" +
           CLOSE,
       ""},
  });
}

// Without a usable boundary the body is form text, as before.
TEST_F(MultipartTest, OtherContentTypesAreFormText) {
  // Fills "a" and "b" only when read as form text, so the result tells which way the body was
  // read.
  const std::string FORM = "a=1&b=2";
  // A boundary has 1 to 70 bytes, the limit of the MIME standard. The cases of 71 and 70 bytes
  // stand on both sides of it: the longer one makes the body form text, the longest allowed one
  // still cuts it into parts.
  ACCEPT_CASES({
      {"no boundary", "multipart/form-data", FORM, "a=1 b=2"},
      {"empty boundary", "multipart/form-data; boundary=", FORM, "a=1 b=2"},
      {"boundary of 71 bytes",
       "multipart/form-data; boundary=" + std::string(71, 'x'), FORM,
       "a=1 b=2"},
      {"other multipart type", "multipart/mixed; boundary=XyZ", FORM,
       "a=1 b=2"},
      {"form type", "application/x-www-form-urlencoded", FORM, "a=1 b=2"},
      {"boundary of 70 bytes",
       "multipart/form-data; boundary=" + std::string(70, 'x'),
       "--" + std::string(70, 'x') +
           "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" +
           std::string(70, 'x') + "--",
       "a=1"},
  });
}

// NAME.filename and NAME.type hold what a file part's own headers say: the
// content of a part named so, plain or a file, is dropped.
TEST_F(MultipartTest, OnlyAFilePartsHeadersFillItsFileFields) {
  // A real file part, whose own headers give the values that f.filename and f.type must end up
  // with.
  const std::string FILE_PART =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; "
      "filename=\"real.txt\"\r\nContent-Type: text/plain\r\n\r\ndata\r\n";
  // The plain parts come first in the body, so a content stored by mistake would reach the field
  // before the real file name does. Names are matched without their trailing spaces, which is why
  // "f.filename  " must be dropped as well: it would otherwise find the field f.filename. In form
  // text the same names carry no special meaning and are stored.
  ACCEPT_CASES({
      {"plain parts before the file part", TYPE,
       PART("name=\"f.filename\"", "fake.exe") +
           PART("name=\"f.type\"", "fake/type") + FILE_PART + CLOSE,
       "f=data f.filename=real.txt f.type=text/plain"},
      {"plain parts alone", TYPE,
       PART("name=\"f.filename\"", "fake.exe") + PART("name=\"f.type\"", "x") +
           PART("name=\"a\"", "1") + CLOSE,
       "a=1"},
      {"trailing spaces do not hide the suffix", TYPE,
       PART("name=\"f.filename  \"", "fake") + CLOSE, ""},
      {"a file part named so gives no content either", TYPE,
       "--XyZ\r\nContent-Disposition: form-data; name=\"f.type\"; "
       "filename=\"t.txt\"\r\n\r\nfake\r\n" +
           CLOSE,
       ""},
      {"the suffix alone", TYPE,
       PART("name=\".type\"", "x") + PART("name=\"c\"", "2") + CLOSE, "c=2"},
      {"form text is not parts: such names are ordinary there",
       "application/x-www-form-urlencoded", "f.filename=x.txt&f.type=t",
       "f.filename=x.txt f.type=t"},
  });
}

// Parts are stored before the cookies, through the same counters.
TEST_F(MultipartTest, PartsBeforeCookies) {
  // Field "r" has room for three values: the part takes the first occurrence and the cookie the
  // second, which shows both the order and the shared counter.
  ACCEPT_CASES({{"a part, then a cookie of the same name", TYPE,
                 PART("name=\"r\"", "part") + CLOSE, "r=part|cookie"}},
               "r=cookie");
}

// A body without CONTENT_LENGTH is read to its end, parts included; one
// shorter than its CONTENT_LENGTH is followed by spaces, after the close.
TEST_F(MultipartTest, BodyLengths) {
  // The first part alone is longer than 4096 bytes, so "b" is found only if the reading goes on
  // well past that point. Field "a" keeps the first eight of its 5000 bytes.
  const std::string body = PART("name=\"a\"", std::string(5000, 'x')) +
                           PART("name=\"b\"", "two") + CLOSE;
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_TYPE", TYPE);
  // CONTENT_LENGTH is left unset in this first half, so the end of standard input is what ends the
  // body.
  test_host::SET_STDIN(body);
  FieldTable t(FIELDS);
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(FILLED(t), "a=xxxxxxxx b=two");

  // The second half starts again from a fresh process state and sets its whole environment anew,
  // this time with a length.
  FRESH_PROCESS();
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_TYPE", TYPE);
  // Far more than the body holds. The spaces that make up the difference come right after
  // "--XyZ--", with no line end between, and the close delimiter must still be recognised.
  test_host::SET_ENV("CONTENT_LENGTH", "9000");
  test_host::SET_STDIN(PART("name=\"a\"", "one") + "--XyZ--");
  // A new table, since the counters of the first one already stand at the values stored above.
  FieldTable u(FIELDS);
  CBL_ACCEPT_EXTERNAL(u.table());
  EXPECT_EQ(FILLED(u), "a=one");
}

}  // namespace
}  // namespace cgibind::testing
