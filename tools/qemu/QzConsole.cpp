// qz-console: runs a command (QEMU with -serial stdio) with its serial console on pipes, keeps a
// raw and a cleaned log, and types the keys of a serial input script when the console shows
// what the script waits for.
//
//   qz-console [--raw FILE] [--log FILE] [--script FILE] [--wait-timeout SEC] [--key-delay-ms MS]
//              -- COMMAND ARG...
//
// Exits with the command's status (128 + signal when it was killed), or 3 when the script did
// not run to its end (a wait that timed out, or the command ended first), or 2 on bad usage.
// SIGINT or SIGTERM stops the command (its whole process group) and exits with 128 + signal.
#include "ConsoleText.h"
#include "SerialScript.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;

// Runs a command with its stdin and stdout on pipes and serves it from a single loop in
// CONSOLE_RUN::Run. Each pass reads output if there is some, logs it, feeds the cleaned text to
// the script runner, and then sends at most one of the keys the runner asked for. The same pass
// checks for a stop signal, which the handler only records in this variable, and for a script step
// that waited too long. main parses the options and script and opens the logs before the command
// starts, so mistakes there end with status 2 and nothing run.
volatile sig_atomic_t  mStopSignal = 0;

// Only stores the number, since calls such as fprintf are not allowed in a signal handler. Run
// sees the value on its next pass and does the stopping.
void
OnStopSignal (int Signal)
{
  mStopSignal = Signal;
}

// An empty path means that log or script is not used. WaitTimeout applies to each script step, not
// to the whole run.
struct OPTIONS {
  std::string                RawPath;
  std::string                LogPath;
  std::string                ScriptPath;
  double                     WaitTimeout = 60.0;
  int                        KeyDelayMs  = 20;
  std::vector<std::string>   Command;
};

int
Usage (const char *Why)
{
  std::fprintf (stderr, "qz-console: %s\nusage: qz-console [--raw FILE] [--log FILE] [--script FILE] "
                        "[--wait-timeout SEC] [--key-delay-ms MS] -- COMMAND ARG...\n", Why);
  return 2;
}

// Each option takes a value, so words are consumed in pairs until "--". Everything after it
// belongs to the command, even words that look like options of this tool. Returns false when "--"
// or the command is absent.
bool
ParseOptions (int Argc, char **Argv, OPTIONS &Options)
{
  for (int I = 1; I < Argc; I++) {
    std::string  Arg = Argv[I];
    if (Arg == "--") {
      for (int J = I + 1; J < Argc; J++) {
        Options.Command.push_back (Argv[J]);
      }
      return !Options.Command.empty ();
    }
    if (I + 1 >= Argc) {
      return false;
    }
    std::string  Value = Argv[++I];
    if (Arg == "--raw") {
      Options.RawPath = Value;
    } else if (Arg == "--log") {
      Options.LogPath = Value;
    } else if (Arg == "--script") {
      Options.ScriptPath = Value;
    } else if (Arg == "--wait-timeout") {
      Options.WaitTimeout = std::atof (Value.c_str ());
    } else if (Arg == "--key-delay-ms") {
      Options.KeyDelayMs = std::atoi (Value.c_str ());
    } else {
      return false;
    }
  }
  return false;
}

// In carries keys to the command and Out carries its output back; index 0 is the read end and 1
// the write end. stderr is not redirected. A command that cannot be executed does not give -1
// here: the child reports it and exits with 127.
pid_t
Spawn (const std::vector<std::string> &Command, int &ToChild, int &FromChild)
{
  int  In[2];
  int  Out[2];
  if ((pipe (In) != 0) || (pipe (Out) != 0)) {
    return -1;
  }
  pid_t  Pid = fork ();
  if (Pid == 0) {
    // A group of its own, so stopping the run reaches whatever the command started.
    setpgid (0, 0);
    dup2 (In[0], STDIN_FILENO);
    dup2 (Out[1], STDOUT_FILENO);
    close (In[0]);
    // If the child kept the write end of its own stdin, it would never see end of file there after
    // the parent closes its side.
    close (In[1]);
    close (Out[0]);
    close (Out[1]);
    std::vector<char *>  Argv;
    for (const std::string &Arg : Command) {
      Argv.push_back (const_cast<char *>(Arg.c_str ()));
    }
    Argv.push_back (nullptr);
    execvp (Argv[0], Argv.data ());
    std::fprintf (stderr, "qz-console: cannot run %s: %s\n", Argv[0], std::strerror (errno));
    _exit (127);
  }
  close (In[0]);
  // While the parent holds this write end, read on FromChild cannot report end of file, and Run
  // would not notice that the command has ended.
  close (Out[1]);
  ToChild   = In[1];
  FromChild = Out[0];
  return Pid;
}

int
ExitCode (int WaitStatus)
{
  if (WIFEXITED (WaitStatus)) {
    return WEXITSTATUS (WaitStatus);
  }
  if (WIFSIGNALED (WaitStatus)) {
    return 128 + WTERMSIG (WaitStatus);
  }
  return 1;
}

// The negative pid addresses the process group that Spawn set up. The command gets 40 tries of 50
// ms, about 2 seconds, to end after SIGTERM; then SIGKILL follows and the last waitpid collects
// it.
void
StopChild (pid_t Pid)
{
  kill (-Pid, SIGTERM);
  for (int Try = 0; Try < 40; Try++) {
    if (waitpid (Pid, nullptr, WNOHANG) == Pid) {
      return;
    }
    usleep (50 * 1000);
  }
  kill (-Pid, SIGKILL);
  waitpid (Pid, nullptr, 0);
}

// One run: the command's pipes, the logs, the cleaner and the script.
class CONSOLE_RUN {
 public:
  // Keeps a reference to Options, which must outlive the run. Raw and Log may be null and stay the
  // caller's to close.
  CONSOLE_RUN (const OPTIONS &Options, std::vector<SCRIPT_STEP> Steps, FILE *Raw, FILE *Log)
    : mOptions (Options), mRunner (std::move (Steps)), mRaw (Raw), mLog (Log) {}

  // Runs the command to its end; returns the exit status of qz-console.
  int Run ();

 private:
  bool ReadOutput ();           // false at the end of the command's output
  void SendDueKey ();
  bool StepTimedOut () const;
  int  Finish (int WaitStatus);

  const OPTIONS     &mOptions;
  SCRIPT_RUNNER     mRunner;
  FILE              *mRaw;
  FILE              *mLog;
  CONSOLE_CLEANER   mCleaner;
  pid_t             mPid       = -1;
  int               mToChild   = -1;
  int               mFromChild = -1;
  std::string       mPending;  // keys still to send, one at a time
  CLOCK::time_point mNextKey   = CLOCK::now ();
  // When the count of finished steps last changed; StepTimedOut measures from here.
  CLOCK::time_point mStepSince = CLOCK::now ();
  CLOCK::time_point mLastOutput = CLOCK::now ();
  size_t            mStepsRun  = 0;
  // Set once Idle has run for the current silence, cleared by new output.
  bool              mIdleFed   = false;
};

// Waits at most 10 ms, so keys and timeouts are still served while the console is silent. Returns
// true when nothing arrived, too.
bool
CONSOLE_RUN::ReadOutput ()
{
  struct pollfd  Poll  = { mFromChild, POLLIN, 0 };
  int            Ready = poll (&Poll, 1, 10);
  // A signal that interrupts poll is not the end of the output. Returning true lets Run reach its
  // check of mStopSignal.
  if ((Ready < 0) && (errno != EINTR)) {
    return false;
  }
  // After a hang-up the pipe can still hold data, so reading goes on until read returns 0.
  if ((Ready > 0) && (Poll.revents & (POLLIN | POLLHUP))) {
    char     Buffer[4096];
    ssize_t  Got = read (mFromChild, Buffer, sizeof Buffer);
    if (Got <= 0) {
      return false;
    }
    std::string  Chunk (Buffer, (size_t)Got);
    std::string  Clean = mCleaner.Feed (Chunk);
    if (mRaw != nullptr) {
      std::fwrite (Chunk.data (), 1, Chunk.size (), mRaw);
      std::fflush (mRaw);
    }
    if (mLog != nullptr) {
      std::fwrite (Clean.data (), 1, Clean.size (), mLog);
      std::fflush (mLog);
    }
    // Appended behind keys not yet sent, so the order of the script is kept.
    mPending   += mRunner.Feed (Clean);
    mLastOutput = CLOCK::now ();
    // After 200 ms of silence an unfinished line, such as a prompt without a newline, is offered
    // to the script once.
    mIdleFed    = false;
  } else if (!mIdleFed && (CLOCK::now () - mLastOutput > std::chrono::milliseconds (200))) {
    mPending += mRunner.Idle ();
    mIdleFed  = true;
  }
  // Any progress restarts the clock, so with a timeout of 60 three waits may take up to 60 seconds
  // each.
  if (mRunner.StepsRun () != mStepsRun) {
    mStepsRun  = mRunner.StepsRun ();
    mStepSince = CLOCK::now ();
  }
  return true;
}

// Sends one byte per KeyDelayMs, so an escape sequence of three bytes is spread over three turns.
// A byte that could not be written stays in mPending and is tried again after the delay.
void
CONSOLE_RUN::SendDueKey ()
{
  if (mPending.empty () || (CLOCK::now () < mNextKey)) {
    return;
  }
  if (write (mToChild, mPending.data (), 1) == 1) {
    mPending.erase (0, 1);
  }
  mNextKey = CLOCK::now () + std::chrono::milliseconds (mOptions.KeyDelayMs);
}

bool
CONSOLE_RUN::StepTimedOut () const
{
  return !mRunner.Done () && (std::chrono::duration<double> (CLOCK::now () - mStepSince).count () > mOptions.WaitTimeout);
}

// An unfinished script outweighs the command's own status: a command that exits with 0 while a
// wait is open gives 3.
int
CONSOLE_RUN::Finish (int WaitStatus)
{
  if (!mRunner.Done ()) {
    std::fprintf (stderr, "qz-console: the command ended before step %s\n", DescribeStep (*mRunner.Pending ()).c_str ());
    return 3;
  }
  if (!mPending.empty ()) {
    std::fprintf (stderr, "qz-console: the command ended with %zu keys unsent\n", mPending.size ());
    return 3;
  }
  return ExitCode (WaitStatus);
}

int
CONSOLE_RUN::Run ()
{
  mPid = Spawn (mOptions.Command, mToChild, mFromChild);
  if (mPid < 0) {
    return Usage ("cannot start the command");
  }
  while (ReadOutput ()) {
    if (mStopSignal != 0) {
      std::fprintf (stderr, "qz-console: stopped by signal %d\n", (int)mStopSignal);
      StopChild (mPid);
      return 128 + mStopSignal;
    }
    SendDueKey ();
    if (StepTimedOut ()) {
      std::fprintf (stderr, "qz-console: step %s not seen within %.0f s; stopping the run\n",
                    DescribeStep (*mRunner.Pending ()).c_str (), mOptions.WaitTimeout);
      StopChild (mPid);
      return 3;
    }
  }
  int  Status = 0;
  // Closed before waiting, so a command that still reads stdin sees its end and can exit;
  // otherwise waitpid could block.
  close (mToChild);
  waitpid (mPid, &Status, 0);
  return Finish (Status);
}

// An empty path succeeds and leaves Steps empty. Failures print their own message, so main just
// returns 2.
bool
LoadScript (const std::string &Path, std::vector<SCRIPT_STEP> &Steps)
{
  if (Path.empty ()) {
    return true;
  }
  std::ifstream      File (Path);
  std::stringstream  Source;
  std::string        Error;
  if (!File) {
    std::fprintf (stderr, "qz-console: cannot read script %s\n", Path.c_str ());
    return false;
  }
  Source << File.rdbuf ();
  if (!ParseSerialScript (Source.str (), Steps, Error)) {
    std::fprintf (stderr, "qz-console: %s: %s\n", Path.c_str (), Error.c_str ());
    return false;
  }
  return true;
}

}  // namespace

int
main (int Argc, char **Argv)
{
  OPTIONS                   Options;
  std::vector<SCRIPT_STEP>  Steps;

  if (!ParseOptions (Argc, Argv, Options)) {
    return Usage ("bad arguments");
  }
  if (!LoadScript (Options.ScriptPath, Steps)) {
    return 2;
  }
  FILE  *Raw = Options.RawPath.empty () ? nullptr : std::fopen (Options.RawPath.c_str (), "wb");
  FILE  *Log = Options.LogPath.empty () ? nullptr : std::fopen (Options.LogPath.c_str (), "wb");
  if ((!Options.RawPath.empty () && (Raw == nullptr)) || (!Options.LogPath.empty () && (Log == nullptr))) {
    return Usage ("cannot create a log file");
  }
  // Writing a key to a command that has gone must fail in SendDueKey, not kill this process. The
  // command inherits the ignored SIGPIPE through exec, while the two handlers below fall back to
  // the default action there.
  std::signal (SIGPIPE, SIG_IGN);
  std::signal (SIGINT, OnStopSignal);
  std::signal (SIGTERM, OnStopSignal);

  int  Status = CONSOLE_RUN (Options, std::move (Steps), Raw, Log).Run ();
  if (Raw != nullptr) {
    std::fclose (Raw);
  }
  if (Log != nullptr) {
    std::fclose (Log);
  }
  return Status;
}
