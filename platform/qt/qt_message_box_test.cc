// Tests of the message boxes' wording: the operation named in plain words instead of the
// routine that met the failure.
#include "platform/qt/qt_message_box.h"

#include <gtest/gtest.h>

namespace sondmark {
namespace {

TEST(UserMessage, BoxesNameTheOperationNotTheRoutine) {
  struct Case {
    const char* caption;
    const char* text;
    const char* title;
    const char* shown;
  };
  const Case cases[] = {
      {"FindFirstFileW", "\r\nError from FindFirstFileW /data/gone: No such file or directory\r\n",
       "Reading directory", "Could not read the directory /data/gone: No such file or directory"},
      {"CalcCheckSumAndUpdate - ",
       "\r\nError from CalcCheckSumAndUpdate -  /data/a.bin: Permission denied\r\n",
       "Computing checksum", "Could not compute the checksum of /data/a.bin: Permission denied"},
      {"here", "could not write local file", "Sondmark", "could not write local file"},
      {"Error", "Could not alloc a console", "Error", "Could not alloc a console"},
  };
  for (const Case& c : cases) {
    const UserMessage message = UserMessageOf(c.caption, c.text);
    EXPECT_EQ(message.title.toStdString(), c.title);
    EXPECT_EQ(message.text.toStdString(), c.shown);
  }
}

}  // namespace
}  // namespace sondmark
