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

volatile sig_atomic_t  mStopSignal = 0;

void
OnStopSignal (int Signal)
{
  mStopSignal = Signal;
}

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

}  // namespace

int
main (int Argc, char **Argv)
{
  OPTIONS  Options;
  if (!ParseOptions (Argc, Argv, Options)) {
    return Usage ("bad arguments");
  }

  std::vector<SCRIPT_STEP>  Steps;
  if (!Options.ScriptPath.empty ()) {
    std::ifstream      File (Options.ScriptPath);
    std::stringstream  Source;
    std::string        Error;
    if (!File) {
      return Usage (("cannot read script " + Options.ScriptPath).c_str ());
    }
    Source << File.rdbuf ();
    if (!ParseSerialScript (Source.str (), Steps, Error)) {
      std::fprintf (stderr, "qz-console: %s: %s\n", Options.ScriptPath.c_str (), Error.c_str ());
      return 2;
    }
  }

  FILE  *Raw = Options.RawPath.empty () ? nullptr : std::fopen (Options.RawPath.c_str (), "wb");
  FILE  *Log = Options.LogPath.empty () ? nullptr : std::fopen (Options.LogPath.c_str (), "wb");
  if ((!Options.RawPath.empty () && (Raw == nullptr)) || (!Options.LogPath.empty () && (Log == nullptr))) {
    return Usage ("cannot create a log file");
  }

  std::signal (SIGPIPE, SIG_IGN);
  std::signal (SIGINT, OnStopSignal);
  std::signal (SIGTERM, OnStopSignal);
  int    ToChild   = -1;
  int    FromChild = -1;
  pid_t  Pid       = Spawn (Options.Command, ToChild, FromChild);
  if (Pid < 0) {
    return Usage ("cannot start the command");
  }

  CONSOLE_CLEANER  Cleaner;
  SCRIPT_RUNNER    Runner (std::move (Steps));
  std::string      Pending;         // keys still to send, one at a time
  auto             NextKeyTime   = CLOCK::now ();
  auto             StepSince     = CLOCK::now ();
  auto             LastOutput    = CLOCK::now ();
  size_t           StepsRun      = 0;
  bool             IdleFed       = false;
  bool             TimedOut      = false;

  for (;;) {
    struct pollfd  Poll = { FromChild, POLLIN, 0 };
    int            Ready = poll (&Poll, 1, 10);
    if ((Ready < 0) && (errno != EINTR)) {
      break;
    }
    if (mStopSignal != 0) {
      std::fprintf (stderr, "qz-console: stopped by signal %d\n", (int)mStopSignal);
      StopChild (Pid);
      return 128 + mStopSignal;
    }
    std::string  Keys;
    if ((Ready > 0) && (Poll.revents & (POLLIN | POLLHUP))) {
      char     Buffer[4096];
      ssize_t  Got = read (FromChild, Buffer, sizeof Buffer);
      if (Got <= 0) {
        break;
      }
      std::string  Chunk (Buffer, (size_t)Got);
      std::string  Clean = Cleaner.Feed (Chunk);
      if (Raw != nullptr) {
        std::fwrite (Chunk.data (), 1, Chunk.size (), Raw);
        std::fflush (Raw);
      }
      if (Log != nullptr) {
        std::fwrite (Clean.data (), 1, Clean.size (), Log);
        std::fflush (Log);
      }
      Keys       = Runner.Feed (Clean);
      LastOutput = CLOCK::now ();
      IdleFed    = false;
    } else if (!IdleFed && (CLOCK::now () - LastOutput > std::chrono::milliseconds (200))) {
      Keys    = Runner.Idle ();
      IdleFed = true;
    }
    Pending += Keys;

    if (Runner.StepsRun () != StepsRun) {
      StepsRun  = Runner.StepsRun ();
      StepSince = CLOCK::now ();
    }
    if (!Pending.empty () && (CLOCK::now () >= NextKeyTime)) {
      if (write (ToChild, Pending.data (), 1) == 1) {
        Pending.erase (0, 1);
      }
      NextKeyTime = CLOCK::now () + std::chrono::milliseconds (Options.KeyDelayMs);
    }
    if (!Runner.Done () && (std::chrono::duration<double> (CLOCK::now () - StepSince).count () > Options.WaitTimeout)) {
      std::fprintf (stderr, "qz-console: step %s not seen within %.0f s; stopping the run\n",
                    DescribeStep (*Runner.Pending ()).c_str (), Options.WaitTimeout);
      TimedOut = true;
      StopChild (Pid);
      Pid = -1;
      break;
    }
  }

  int  Status = 0;
  if (Pid > 0) {
    close (ToChild);
    waitpid (Pid, &Status, 0);
  }
  if (Raw != nullptr) {
    std::fclose (Raw);
  }
  if (Log != nullptr) {
    std::fclose (Log);
  }
  if (TimedOut) {
    return 3;
  }
  if (!Runner.Done ()) {
    std::fprintf (stderr, "qz-console: the command ended before step %s\n", DescribeStep (*Runner.Pending ()).c_str ());
    return 3;
  }
  if (!Pending.empty ()) {
    std::fprintf (stderr, "qz-console: the command ended with %zu keys unsent\n", Pending.size ());
    return 3;
  }
  return ExitCode (Status);
}
