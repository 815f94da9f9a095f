// The provider-wide state: startup count, error text and the "Filename"
// preference, as sequences of calls a host makes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "provider/provider.h"

namespace {

// Puts the provider-wide state back as a freshly loaded module has it.
class ProviderState : public ::testing::Test {
 protected:
  void SetUp() override {
    g_startup_count = 0;
    g_error_text[0] = 0;
    strcpy(g_filename, "default.wav");
    g_previous_filename[0] = 0;
  }
};

const char* error_or_none() {
  const char* e = FLT_error();
  return e ? e : "(none)";
}

TEST_F(ProviderState, StartupAndShutdownCount) {
  EXPECT_EQ(FLT_startup(), RESULT_OK);
  EXPECT_EQ(FLT_error(), nullptr);
  EXPECT_EQ(FLT_startup(), RESULT_ALREADY_STARTED);
  EXPECT_STREQ(error_or_none(), "Already started");
  // The count is 2 now: two shutdowns succeed, and the text stays put through them.
  EXPECT_EQ(FLT_shutdown(), RESULT_OK);
  EXPECT_STREQ(error_or_none(), "Already started");
  EXPECT_EQ(FLT_shutdown(), RESULT_OK);
  EXPECT_STREQ(error_or_none(), "Already started");
  EXPECT_EQ(FLT_shutdown(), RESULT_NOT_INITIALIZED);
  EXPECT_STREQ(error_or_none(), "Not initialized");
  // Only a startup that finds the count at 0 clears the text.
  EXPECT_EQ(FLT_startup(), RESULT_OK);
  EXPECT_EQ(FLT_error(), nullptr);
}

TEST_F(ProviderState, ShutdownBeforeAnyStartup) {
  EXPECT_EQ(FLT_shutdown(), RESULT_NOT_INITIALIZED);
  EXPECT_STREQ(error_or_none(), "Not initialized");
  EXPECT_EQ(g_startup_count, 0);
}

TEST_F(ProviderState, FailedStartupStillCounts) {
  FLT_startup();
  FLT_startup();
  FLT_startup();
  EXPECT_EQ(g_startup_count, 3);
  EXPECT_EQ(FLT_shutdown(), RESULT_OK);
  EXPECT_EQ(FLT_shutdown(), RESULT_OK);
  EXPECT_EQ(FLT_shutdown(), RESULT_OK);
  EXPECT_EQ(FLT_shutdown(), RESULT_NOT_INITIALIZED);
}

TEST_F(ProviderState, FilenameChangesReturnThePreviousName) {
  intptr_t first = FLT_set_provider_preference(PREF_FILENAME, "one.wav");
  ASSERT_NE(first, -1);
  EXPECT_STREQ((const char*)first, "default.wav");
  intptr_t second = FLT_set_provider_preference(PREF_FILENAME, "two.wav");
  EXPECT_EQ(second, first);  // always the same buffer
  EXPECT_STREQ((const char*)second, "one.wav");
  EXPECT_STREQ(g_filename, "two.wav");
}

TEST_F(ProviderState, RefusedValuesChangeNothing) {
  std::string long_name(256, 'x');
  std::string longer_name(300, 'y');
  struct Case {
    const char* what;
    int32_t token;
    const void* value;
  } cases[] = {
      {"token 1", 1, "a.wav"},
      {"token -1", -1, "a.wav"},
      {"the Name attribute's token", ATTR_NAME, "a.wav"},
      {"a null value", PREF_FILENAME, nullptr},
      {"256 bytes", PREF_FILENAME, long_name.c_str()},
      {"300 bytes", PREF_FILENAME, longer_name.c_str()},
  };
  FLT_set_provider_preference(PREF_FILENAME, "kept.wav");
  provider_set_error("Could not create file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FLT_set_provider_preference(c.token, c.value), -1);
    EXPECT_STREQ(g_filename, "kept.wav");
    EXPECT_STREQ(g_previous_filename, "default.wav");
    EXPECT_STREQ(error_or_none(), "Could not create file");
  }
}

TEST_F(ProviderState, AcceptedLengths) {
  std::string longest(255, 'z');
  ASSERT_NE(FLT_set_provider_preference(PREF_FILENAME, longest.c_str()), -1);
  EXPECT_EQ(std::string(g_filename), longest);
  // ... and it moves whole into the previous name at the next change.
  ASSERT_NE(FLT_set_provider_preference(PREF_FILENAME, ""), -1);
  EXPECT_EQ(std::string(g_previous_filename), longest);
  EXPECT_STREQ(g_filename, "");
}

TEST_F(ProviderState, ValuesPointingIntoTheNameBuffers) {
  FLT_set_provider_preference(PREF_FILENAME, "first.wav");
  // The address the last change returned: the current name is copied over it
  // first, so the name stays as it is.
  intptr_t previous = FLT_set_provider_preference(PREF_FILENAME, "second.wav");
  EXPECT_STREQ((const char*)previous, "first.wav");
  FLT_set_provider_preference(PREF_FILENAME, (const char*)previous);
  EXPECT_STREQ(g_filename, "second.wav");
  EXPECT_STREQ(g_previous_filename, "second.wav");
  // The current name itself, and a tail of it.
  FLT_set_provider_preference(PREF_FILENAME, g_filename);
  EXPECT_STREQ(g_filename, "second.wav");
  FLT_set_provider_preference(PREF_FILENAME, g_filename + 3);
  EXPECT_STREQ(g_filename, "ond.wav");
  EXPECT_STREQ(g_previous_filename, "second.wav");
  // A tail of the previous name reads what the first copy put there.
  FLT_set_provider_preference(PREF_FILENAME, g_previous_filename + 2);
  EXPECT_STREQ(g_previous_filename, "ond.wav");
  EXPECT_STREQ(g_filename, "d.wav");
}

TEST_F(ProviderState, AttributeQueries) {
  EXPECT_STREQ((const char*)PROVIDER_query_attribute(ATTR_NAME), "Capture Filter");
  EXPECT_EQ(PROVIDER_query_attribute(ATTR_VERSION), 0x100u);
  for (int32_t token : {0, 1, -1, -99, -102, PREF_FILENAME, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(PROVIDER_query_attribute(token), 0u);
  }
}

}  // namespace
