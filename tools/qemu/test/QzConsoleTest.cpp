// qz-console end to end, with a shell script standing in for the QEMU console.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the qz-console program through the shell, with a bash script as the command it controls,
// and judges it by its exit status and the files it leaves. Run writes the serial script and the
// console script into the test's own directory and starts the tool; Read then fetches the raw
// capture, the cleaned log or stderr. Reading has to happen within the test, since TearDown
// deletes the directory.
class QzConsoleTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    // Process id and test name keep tests that run at the same time out of each other's files.
    mDir = fs::temp_directory_path () / ("qz-console-test-" + std::to_string (getpid ()) + "-" +
                                         ::testing::UnitTest::GetInstance ()->current_test_info ()->name ());
    fs::remove_all (mDir);
    fs::create_directories (mDir);
  }
  void TearDown () override { fs::remove_all (mDir); }

  void Write (const std::string &Name, const std::string &Text)
  {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the tool starts.
    std::ofstream (mDir / Name) << Text;
  }
  std::string Read (const std::string &Name)
  {
    std::ifstream      File (mDir / Name);
    std::stringstream  Text;
    Text << File.rdbuf ();
    return Text.str ();
  }
  // Runs qz-console with the script and the stand-in console; returns its exit status.
  int Run (const std::string &Script, const std::string &Console, const std::string &Extra = "")
  {
    Write ("steps", Script);
    Write ("console.sh", Console);
    // Extra has to stay before the "--", which separates the tool's options from the console
    // command.
    std::string  Command = std::string (QZ_CONSOLE_TOOL) + " --raw " + (mDir / "raw").string () + " --log " +
                           (mDir / "log").string () + " --script " + (mDir / "steps").string () +
                           " --key-delay-ms 1 " + Extra + " -- bash " + (mDir / "console.sh").string () +
                           " 2>" + (mDir / "stderr").string ();
    int  Status = std::system (Command.c_str ());
    // A tool ended by a signal gives -1, which no real exit status (0 to 255) can equal.
    return WIFEXITED (Status) ? WEXITSTATUS (Status) : -1;
  }

  fs::path  mDir;
};

// Running or stopped, not a zombie waiting for a parent to reap it.
bool
Alive (pid_t Pid)
{
  std::ifstream  Stat ("/proc/" + std::to_string (Pid) + "/stat");
  std::string    Fields;
  if (!std::getline (Stat, Fields)) {
    return false;
  }
  // The process name stands in parentheses and may itself contain spaces or ')', so the last ')'
  // is the one to find. In "123 (sleep) S 1" the state letter S is two characters after it.
  size_t  Close = Fields.rfind (')');
  return (Close != std::string::npos) && (Close + 2 < Fields.size ()) && (Fields[Close + 2] != 'Z') &&
         (Fields[Close + 2] != 'X');
}

// The console prints a colour-coded countdown, reads a line and echoes it back.
const char  *const  mCountdownConsole =
  "printf 'Press \\033[1mESC\\033[0m in 5 seconds\\r\\n'\n"
  "read -r -t 10 Line || exit 9\n"
  "printf 'got:%s\\r\\n' \"$Line\"\n"
  "printf 'Code: 8812\\r\\n'\n"
  "read -r -t 10 Code || exit 9\n"
  "printf 'code:%s\\r\\n' \"$Code\"\n"
  "exit 0\n";

TEST_F (QzConsoleTest, TypesKeysAfterTheTextAndCleansTheLog)
{
  // The first send answers the console's first read with "go"; the match then captures 8812, and
  // $1 types it into the second read. If a read gets nothing within 10 seconds, the console exits
  // with 9 and this check fails.
  ASSERT_EQ (Run ("wait Press ESC in 5 seconds\nsend go\\n\nmatch Code: ([0-9]+)\nsend $1\\n\n", mCountdownConsole), 0)
    << Read ("stderr");
  EXPECT_EQ (Read ("log"), "Press ESC in 5 seconds\ngot:go\nCode: 8812\ncode:8812\n");
  EXPECT_NE (Read ("raw").find ("Press \033[1mESC\033[0m in 5 seconds\r\n"), std::string::npos) << Read ("raw");
}

TEST_F (QzConsoleTest, ScriptNotFinishedWhenTheCommandEndsFails)
{
  // The console itself succeeds here, so the 3 comes from the tool and its unfinished script.
  EXPECT_EQ (Run ("wait never shown\nsend x\n", "printf 'hello\\n'\n"), 3);
  EXPECT_NE (Read ("stderr").find ("wait \"never shown\""), std::string::npos) << Read ("stderr");
}

TEST_F (QzConsoleTest, WaitTimeoutStopsAHungCommandAndWhatItStarted)
{
  // The console starts a child that would outlive it; stopping the run ends it too.
  auto  Start = std::chrono::steady_clock::now ();
  EXPECT_EQ (Run ("wait never shown\n", "sleep 30 &\necho $! > " + (mDir / "child").string () + "\nprintf 'hello\\n'\nwait\n",
                  "--wait-timeout 1"), 3);
  // The limit lies between the 1 second timeout and the 30 seconds for which the console's wait
  // would otherwise hold the run.
  EXPECT_LT (std::chrono::steady_clock::now () - Start, std::chrono::seconds (10));
  EXPECT_NE (Read ("stderr").find ("not seen within 1 s"), std::string::npos) << Read ("stderr");
  pid_t  Child = (pid_t)std::atoi (Read ("child").c_str ());
  ASSERT_GT (Child, 0);
  // The child may take a moment to disappear, so this polls for about a second at most. That is
  // still well before its sleep would end by itself.
  for (int Try = 0; (Try < 100) && Alive (Child); Try++) {
    usleep (10 * 1000);
  }
  EXPECT_FALSE (Alive (Child)) << "the console's child survived";
}

TEST_F (QzConsoleTest, PassesTheCommandsExitStatus)
{
  // A script of comments has no steps and so counts as finished, which lets the command's own
  // status through.
  EXPECT_EQ (Run ("# no steps\n", "exit 7\n"), 7);
}

}  // namespace
