#include "platform/key_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace obl {
namespace {

TEST(KeyInput, PipeGivesBytesTimeoutsAndAStickyEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ByteSource source = FileByteSource(fds[0]);
  EXPECT_EQ(ReadInputByte(source, 0), kInputTimeout);
  EXPECT_FALSE(InputByteWaiting(source));
  ASSERT_EQ(write(fds[1], "a\x1b", 2), 2);
  EXPECT_TRUE(InputByteWaiting(source));
  EXPECT_EQ(ReadInputByte(source, -1), 'a');
  EXPECT_EQ(ReadInputByte(source, 10), 0x1b);
  EXPECT_EQ(ReadInputByte(source, 10), kInputTimeout);
  close(fds[1]);
  EXPECT_EQ(ReadInputByte(source, -1), kInputEnd);
  EXPECT_EQ(ReadInputByte(source, -1), kInputEnd);
  close(fds[0]);
}

TEST(KeyInput, BreakWinsOverWaitingBytes) {
  InstallTerminalHandlers();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ByteSource source = FileByteSource(fds[0]);
  RaiseBreak();
  EXPECT_EQ(ReadInputByte(source, -1), kInputBreak);
  ClearBreak();
  EXPECT_EQ(ReadInputByte(source, -1), 'x');
  close(fds[0]);
  close(fds[1]);
  RemoveTerminalHandlers();
}

TEST(KeyInput, ScriptPausesOnlyStopTimedReads) {
  KeyScript script;
  AddKeys(script, "a");
  AddPause(script);
  AddKeys(script, "b");
  AddPause(script);
  ByteSource timed = ScriptByteSource(script);
  EXPECT_EQ(ReadInputByte(timed, 100), 'a');
  EXPECT_FALSE(InputByteWaiting(timed));
  EXPECT_EQ(ReadInputByte(timed, 100), kInputTimeout);
  EXPECT_EQ(ReadInputByte(timed, 100), 'b');
  EXPECT_EQ(ReadInputByte(timed, 100), kInputTimeout);
  EXPECT_EQ(ReadInputByte(timed, 100), kInputEnd);
  ByteSource untimed = ScriptByteSource(script);
  EXPECT_EQ(ReadInputByte(untimed, -1), 'a');
  EXPECT_EQ(ReadInputByte(untimed, -1), 'b');
  EXPECT_EQ(ReadInputByte(untimed, -1), kInputEnd);
}

}  // namespace
}  // namespace obl
