// cgibind_value_length: the length of each form value as it arrived, by
// name and occurrence, for every body kind; the request acquired when no
// accept has; asks in any order against a model; the index given back and
// built anew for each FastCGI request.
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"

namespace cgibind::testing {
namespace {

using test_host::Op;

int32_t LENGTH_OF(const std::string &name, uint32_t occurrence) {
  return cgibind_value_length(name.data(), static_cast<uint32_t>(name.size()),
                              occurrence);
}

class ValueLengthTest : public HostTest {};

TEST_F(ValueLengthTest, EveryBodyKind) {
  const std::string boundary = "multipart/form-data; boundary=XyZ";
  const std::string upload = std::string(5000, 'x');
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; "
      "filename=\"data.bin\"\r\nContent-Type: "
      "application/octet-stream\r\n\r\n" +
      upload +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n"
      "ab  \r\n--XyZ--\r\n";
  struct Ask {
    std::string name;
    uint32_t occurrence;
    int32_t want;
  };
  struct Case {
    const char *label;
    const char *method;
    std::string query_or_body;
    std::string content_type;
    std::vector<Ask> asks;
  };
  const std::vector<Case> cases = {
      {"a query: decoded lengths, in order",
       "GET",
       "a=1&b=%41%42+c&a=333&c&=e&a=",
       "",
       {{"a", 1, 1},
        {"a", 2, 3},
        {"a", 3, 0},
        {"a", 4, -1},
        {"b", 1, 4},
        {"c", 1, 0},
        {"", 1, 1},
        {"a  ", 2, 3},
        {"A", 1, -1},
        {"a", 0, -1},
        {"d", 1, -1},
        {"a", 1, 1}}},
      {"an urlencoded body",
       "POST",
       "x=%E2%82%AC&x=12345",
       "",
       {{"x", 1, 3}, {"x", 2, 5}, {"x", 3, -1}}},
      {"multipart: the upload, its file name and type, spaces kept",
       "POST",
       multipart,
       boundary,
       {{"f", 1, 5000},
        {"f.filename", 1, 8},
        {"f.type", 1, 24},
        {"b", 1, 4},
        {"f", 2, -1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", c.method);
    test_host::SET_ENV("HTTP_COOKIE", "a=cookie; k=1");
    if (std::string(c.method) == "GET") {
      test_host::SET_ENV("QUERY_STRING", c.query_or_body);
    } else {
      test_host::SET_ENV("CONTENT_LENGTH",
                         std::to_string(c.query_or_body.size()));
      test_host::SET_STDIN(c.query_or_body);
      if (!c.content_type.empty())
        test_host::SET_ENV("CONTENT_TYPE", c.content_type);
    }
    FieldTable t({{"f", 20}, {"b", 2}});
    CBL_ACCEPT_EXTERNAL(t.table());
    for (const Ask &a : c.asks) {
      SCOPED_TRACE("\"" + ESCAPED(a.name) + "\" " +
                   std::to_string(a.occurrence));
      EXPECT_EQ(LENGTH_OF(a.name, a.occurrence), a.want);
    }
    EXPECT_EQ(LENGTH_OF("k", 1), -1) << "a cookie is no form value";
    EXPECT_EQ(MODULE_STATE.RETURN_CODE, 0);
  }
}

// A name longer than NAME_BUFFER is compared by its first 4096 bytes, as
// the accept compares it, whether sent or asked for.
TEST_F(ValueLengthTest, NamesLongerThan4096Bytes) {
  const std::string name(5000, 'n');
  const std::string part(4090, 'p');
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"" + part +
      "\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\nabc\r\n"
      "--XyZ--\r\n";
  struct Case {
    const char *label;
    std::string body;
    const char *content_type;
    std::string asked;
    int32_t want;
  };
  const std::vector<Case> cases = {
      {"sent and asked whole", name + "=123", "", name, 3},
      {"asked by its first 4096 bytes", name + "=123", "", name.substr(0, 4096),
       3},
      {"another name of the same first 4096 bytes", name + "=123", "",
       name.substr(0, 4096) + "x", 3},
      {"shorter than 4096 bytes", name + "=123", "", name.substr(0, 4095), -1},
      {"a file part's file name", multipart,
       "multipart/form-data; boundary=XyZ", part + ".filename", 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_LENGTH", std::to_string(c.body.size()));
    test_host::SET_ENV("CONTENT_TYPE", c.content_type);
    test_host::SET_STDIN(c.body);
    EXPECT_EQ(LENGTH_OF(c.asked, 1), c.want);
  }
}

// A body that came short (no CONTENT_LENGTH and under 4096 bytes, or fewer
// bytes than announced) reads as spaces after its end: they are no part of
// its last value, nor a value of no name.
TEST_F(ValueLengthTest, BodiesThatCameShort) {
  struct Case {
    const char *label;
    const char *content_length;  // null: unset
    std::string body;
    int32_t b, empty_name;
  };
  const std::vector<Case> cases = {
      {"no length", nullptr, "a=1&b=22", 2, -1},
      {"no length, a last \"&\"", nullptr, "a=1&b=22&", 2, -1},
      {"no length, 4095 bytes", nullptr, "a=1&b=" + std::string(4089, 'x'),
       4089, -1},
      {"no length, 4096 bytes", nullptr, "a=1&b=" + std::string(4090, 'x'),
       4090, -1},
      {"shorter than announced", "20", "a=1&b=22", 2, -1},
      {"an empty name sent", nullptr, "a=1&=&b=22", 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FRESH_PROCESS();
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    if (c.content_length)
      test_host::SET_ENV("CONTENT_LENGTH", c.content_length);
    test_host::SET_STDIN(c.body);
    FieldTable t({{"b", 5000}});
    CBL_ACCEPT_EXTERNAL(t.table());
    const std::string b =
        c.body.substr(c.body.find("b=") + 2, static_cast<size_t>(c.b));
    EXPECT_EQ(t.value(0), PADDED(b, 5000)) << "the accept's value as before";
    EXPECT_EQ(LENGTH_OF("a", 1), 1);
    EXPECT_EQ(LENGTH_OF("b", 1), c.b);
    EXPECT_EQ(LENGTH_OF("", 1), c.empty_name);
    EXPECT_EQ(LENGTH_OF("", 2), -1);
  }
}

// JSON values by their dotted names: decoded lengths, numbers as sent, no
// value for null, and in an array of objects each element's members at the
// element's occurrence, as the accept places them.
TEST_F(ValueLengthTest, JsonBody) {
  const std::string body =
      R"({"a":"xyz","n":12.50,"b":true,"z":null,"o":{"p":"q"},)"
      R"("e":"\u00e9\ud83d\ude00","arr":[1,22,[333]],)"
      R"("line":[{"item":"pen","qty":2},{"item":"ink"},{"qty":10,"x":null}],)"
      R"("line.qty":"after","v":[{},9,{},[88]]})";
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_TYPE", "application/json");
  test_host::SET_ENV("CONTENT_LENGTH", std::to_string(body.size()));
  test_host::SET_STDIN(body);
  const std::vector<std::tuple<std::string, uint32_t, int32_t>> asks = {
      {"a", 1, 3},         {"n", 1, 5},          {"b", 1, 4},
      {"z", 1, -1},        {"o.p", 1, 1},        {"o", 1, -1},
      {"e", 1, 6},         {"arr", 1, 1},        {"arr", 2, 2},
      {"arr", 3, 3},       {"arr", 4, -1},       {"line.item", 1, 3},
      {"line.item", 2, 3}, {"line.item", 3, -1}, {"line.qty", 1, 1},
      {"line.qty", 2, -1}, {"line.qty", 3, 2},   {"line.qty", 4, 5},
      {"line.x", 1, -1},   {"line.qty", 1, 1},   {"v", 1, 1},
      {"v", 2, 2},         {"v", 3, -1},
  };
  for (const auto &[name, k, want] : asks)
    EXPECT_EQ(LENGTH_OF(name, k), want) << name << " " << k;
  // The accept puts the same occurrences into the fields.
  FieldTable t({{"line.item", 5, 3}, {"line.qty", 5, 4}});
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0, 1), "ink  ");
  EXPECT_EQ(t.value(1, 1), "     ");
  EXPECT_EQ(t.value(1, 2), "10   ");
  EXPECT_EQ(t.value(1, 3), "after");
  EXPECT_EQ(cgibind_body_status(), 0);
}

// A JSON body that is not well-formed has no values, and says so.
TEST_F(ValueLengthTest, RefusedJsonBody) {
  for (const char *type :
       {"application/json", "application/json; charset=latin1"}) {
    SCOPED_TRACE(type);
    FRESH_PROCESS();
    const std::string body =
        std::string(type).size() > 16 ? R"({"a":"1"})" : R"({"a":"1",})";
    test_host::SET_ENV("REQUEST_METHOD", "POST");
    test_host::SET_ENV("CONTENT_TYPE", type);
    test_host::SET_ENV("CONTENT_LENGTH", std::to_string(body.size()));
    test_host::SET_STDIN(body);
    EXPECT_EQ(cgibind_body_status(), -1);
    EXPECT_EQ(LENGTH_OF("a", 1), -1);
    EXPECT_EQ(cgibind_body_status(), 2);
    FieldTable t({{"a", 3}});
    CBL_ACCEPT_EXTERNAL(t.table());
    EXPECT_EQ(t.counter(0), 0u);
    EXPECT_EQ(cgibind_body_status(), 2);
  }
}

// Before any accept the request is acquired as an accept acquires it, once:
// the accept after it reads nothing more.
TEST_F(ValueLengthTest, AcquiresTheRequest) {
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_LENGTH", "7");
  test_host::SET_STDIN("a=12345");
  EXPECT_EQ(LENGTH_OF("a", 1), 5);
  FieldTable t({{"a", 3}});
  CBL_ACCEPT_EXTERNAL(t.table());
  EXPECT_EQ(t.value(0), "123");
  EXPECT_EQ(test_host::COUNT(Op::READ_FILE), 1);
  EXPECT_EQ(LENGTH_OF("a", 1), 5);
  EXPECT_EQ(cgibind_body_status(), 0);
}

// Many names and values, asked in turn, backwards and at random, against
// what the query holds.
TEST_F(ValueLengthTest, AnyOrderAgainstAModel) {
  std::mt19937 random(7);
  std::map<std::string, std::vector<int32_t>> model;
  std::string query;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "n" + std::to_string(random() % 700);
    const auto length = static_cast<int32_t>(random() % 40);
    model[name].push_back(length);
    query += (i ? "&" : "") + name + "=" +
             std::string(static_cast<size_t>(length), 'v');
  }
  test_host::SET_ENV("REQUEST_METHOD", "POST");
  test_host::SET_ENV("CONTENT_LENGTH", std::to_string(query.size()));
  test_host::SET_STDIN(query);
  for (const auto &[name, lengths] : model)
    for (uint32_t k = 1; k <= lengths.size() + 1; ++k)
      ASSERT_EQ(LENGTH_OF(name, k), k <= lengths.size() ? lengths[k - 1] : -1)
          << name << " " << k;
  for (const auto &[name, lengths] : model)
    for (auto k = static_cast<uint32_t>(lengths.size()); k >= 1; --k)
      ASSERT_EQ(LENGTH_OF(name, k), lengths[k - 1]) << name << " " << k;
  for (int i = 0; i < 5000; ++i) {
    auto it = model.begin();
    std::advance(it, random() % model.size());
    const auto k = static_cast<uint32_t>(random() % (it->second.size() + 2));
    ASSERT_EQ(LENGTH_OF(it->first, k),
              k >= 1 && k <= it->second.size() ? it->second[k - 1] : -1)
        << it->first << " " << k;
  }
}

// No block for the index: -1, and the next ask tries again.
TEST_F(ValueLengthTest, IndexWithoutMemory) {
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=12");
  FieldTable t({{"a", 3}});
  CBL_ACCEPT_EXTERNAL(t.table());
  test_host::FAIL_CALL(Op::ALLOC_MEM, test_host::COUNT(Op::ALLOC_MEM) + 1);
  EXPECT_EQ(LENGTH_OF("a", 1), -1);
  EXPECT_EQ(LENGTH_OF("a", 1), 2);
}

// Without random bytes the index is built all the same, its hash under a
// key of zero.
TEST_F(ValueLengthTest, IndexWithoutRandomBytes) {
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=12&b=345&a=6");
  test_host::FAIL_CALL(Op::RANDOM_BYTES, 0);
  EXPECT_EQ(LENGTH_OF("a", 2), 1);
  EXPECT_EQ(LENGTH_OF("b", 1), 3);
  EXPECT_EQ(LENGTH_OF("c", 1), -1);
  EXPECT_EQ(test_host::COUNT(Op::RANDOM_BYTES), 1);
}

// Each FastCGI request has an index of its own, and the one before is
// given back.
TEST_F(ValueLengthTest, EachRequestItsOwnIndex) {
  test_host::QUEUE_REQUEST(
      {{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1"}}, ""});
  test_host::QUEUE_REQUEST(
      {{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=4444&a=55"}}, ""});
  ASSERT_EQ(cgibind_next_request(), 0);
  EXPECT_EQ(LENGTH_OF("a", 1), 1);
  EXPECT_EQ(LENGTH_OF("a", 2), -1);
  ASSERT_EQ(cgibind_next_request(), 0);
  EXPECT_EQ(LENGTH_OF("a", 1), 4);
  EXPECT_EQ(LENGTH_OF("a", 2), 2);
  EXPECT_EQ(cgibind_next_request(), 1);
  EXPECT_EQ(test_host::LIVE_BLOCKS(), 0);
}

}  // namespace
}  // namespace cgibind::testing
