/*
 * Checks that setting an error both stores the message, replacing the one before, and echoes it to
 * standard error. The first test uses the value shared by the whole process, the second a slot of
 * its own.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

namespace err = brevanto::error;

TEST(LastError, KeepsTheLatestMessageAndEchoesEachOne) {
  // Holds only if nothing earlier in this process has set an error.
  EXPECT_EQ(err::get_last_error_value(), "");
  testing::internal::CaptureStderr();
  err::set_global_error("Не удалось скачать файл");
  err::set_global_error("Java не найдена");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ERROR] Не удалось скачать файл\n[ERROR] Java не найдена\n");
  EXPECT_EQ(err::get_last_error_value(), "Java не найдена");

  // An empty message is stored and reads like none at all.
  testing::internal::CaptureStderr();
  err::set_global_error("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] \n");
  EXPECT_EQ(err::get_last_error_value(), "");
}

TEST(LastError, APoisonedSlotKeepsItsValueAndStillEchoes) {
  err::ErrorSlot slot;
  testing::internal::CaptureStderr();
  err::set_error(slot, "first");
  // The exception leaves after the assignment, which is not rolled back: the slot keeps "half" and
  // is marked poisoned.
  EXPECT_THROW(slot.update([](std::optional<std::string>& v) {
    v = "half";
    throw std::runtime_error("writer failed");
  }),
               std::runtime_error);
  EXPECT_TRUE(slot.poisoned());
  err::set_error(slot, "second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] first\n[ERROR] second\n");
  // The value as the failed writer left it; later replacements are no-ops.
  EXPECT_EQ(slot.load(), "half");
}

}  // namespace
