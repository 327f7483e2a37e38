/*
 * Drives the library end to end on a fresh host: first calls, a GET request decoded into a field
 * table, and a template merged to standard output.
 */
#include "fixture.h"

namespace cgibind::testing {
namespace {

TEST_F(HostTest, FirstCallsAnswer) {
  EXPECT_EQ(TAVRIN(), 0);
  char block[8] = "abcdefg";
  EXPECT_EQ(PC_ISAPI_GET_EXT_BLOCK(block), 1);
  EXPECT_STREQ(block, "abcdefg");
  EXPECT_EQ(TAVRIN(), 1);
  EXPECT_EQ(test_host::STDOUT(), "");
}

TEST_F(HostTest, AcceptGetIntoTable) {
  test_host::SET_ENV("REQUEST_METHOD", "GET");
  test_host::SET_ENV("QUERY_STRING", "a=1&b=x+y");
  FieldTable t({{"a", 5}, {"b", 5}});
  EXPECT_EQ(CBL_ACCEPT_EXTERNAL(t.table()), 0);
  EXPECT_EQ(t.value(0), "1    ");
  // The plus sign decodes to a space, and the three bytes are padded to the field's five.
  EXPECT_EQ(t.value(1), "x y  ");
  EXPECT_EQ(t.counter(0), 1u);
}

TEST_F(HostTest, DisplayMergesTemplate) {
  test_host::ADD_FILE("/srv/cgi-bin/reply.htm", "<p>%%name%% and %%!e v%%</p>   \r\nend\n");
  FieldTable t({{"name", 10, 1, 0}, {"v", 3, 1, 0}});
  t.set_value(0, "Ann");
  t.set_value(1, "<&>");
  EXPECT_EQ(CBL_DISPLAY_EXTERNAL(t.table(), "reply", 5), 0);
  // Ann keeps the seven spaces that fill its ten-byte field, while the !e marker escapes its
  // value; the template's spaces before CR LF are dropped.
  EXPECT_EQ(ESCAPED(test_host::STDOUT()),
            ESCAPED("Content-type: text/html\n\n<p>Ann        and &lt;&amp;&gt;</p>\nend\n"));
}

}  // namespace
}  // namespace cgibind::testing
