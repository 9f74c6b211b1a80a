// Test-side runner of tools/qemu-run.
#include "QemuRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds a qemu-run command line from the options, runs it to its end and reads back what it left
// in the work directory. RunQemu empties that directory first, then writes the inputs under input/
// and passes their paths as arguments. After the run it collects the numbered boot logs into
// vectors that share one index, and parses each log. Describe and KitVerdict then turn the results
// into text for a failed assertion.
std::string
ReadFile (const fs::path &Path)
{
  std::ifstream      File (Path, std::ios::binary);
  std::stringstream  Text;
  Text << File.rdbuf ();
  return Text.str ();
}

// Binary mode keeps the CR LF endings from ShellScript as they are. Missing parent directories are
// created, and an existing file is replaced.
void
WriteFile (const fs::path &Path, const std::string &Text)
{
  fs::create_directories (Path.parent_path ());
  std::ofstream  File (Path, std::ios::binary | std::ios::trunc);
  File << Text;
}

// Blocks until the command ends. Returns its exit status, 128 plus the signal number when a signal
// killed it (SIGKILL, 9, gives 137), or -1 when fork or waitpid failed. execv does not search
// PATH, so Argv[0] must be a path; a program that cannot be started shows up as 127.
int
RunCommand (const std::vector<std::string> &Argv, const fs::path &ErrorsPath)
{
  pid_t  Pid = fork ();
  if (Pid == 0) {
    int  Null = open ("/dev/null", O_RDONLY);
    int  Err  = open (ErrorsPath.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2 (Null, STDIN_FILENO);
    // Both streams share one open file and so one offset, which lets their output interleave
    // instead of overwriting each other.
    dup2 (Err, STDOUT_FILENO);
    dup2 (Err, STDERR_FILENO);
    std::vector<char *>  Args;
    for (const std::string &Arg : Argv) {
      Args.push_back (const_cast<char *>(Arg.c_str ()));
    }
    Args.push_back (nullptr);
    execv (Args[0], Args.data ());
    // _exit skips the exit handlers and stdio buffers that the child copied from the test process;
    // exit would run and flush them a second time.
    _exit (127);
  }
  int  Status = 0;
  if ((Pid < 0) || (waitpid (Pid, &Status, 0) != Pid)) {
    return -1;
  }
  return WIFEXITED (Status) ? WEXITSTATUS (Status) : 128 + WTERMSIG (Status);
}

// Walks back one newline per line and returns the text from the last one found. For "a\nb\nc" and
// 2 lines it stops at index 3, then 1, and returns "\nb\nc". A text with fewer newlines comes back
// whole.
std::string
Tail (const std::string &Text, size_t Lines)
{
  size_t  At = Text.size ();
  while ((At > 0) && (Lines > 0)) {
    At = Text.rfind ('\n', At - 1);
    if (At == std::string::npos) {
      return Text;
    }
    Lines--;
  }
  return Text.substr (At);
}

}  // namespace

std::string
QemuWorkRoot ()
{
  return QZ_QEMU_WORK_ROOT;
}

std::string
QemuSourceRoot ()
{
  return QZ_SOURCE_ROOT;
}

std::string
QemuBuildRoot ()
{
  return QZ_BUILD_ROOT;
}

// The last line gets its CR LF too, so { "a", "b" } gives "a\r\nb\r\n". An empty list gives an
// empty text.
std::string
ShellScript (const std::vector<std::string> &Lines)
{
  std::string  Text;
  for (const std::string &Line : Lines) {
    Text += Line + "\r\n";
  }
  return Text;
}

// Options.Name picks the work directory, so a second run with the same name deletes the files that
// an earlier result still points to.
QEMU_RUN_RESULT
RunQemu (const QEMU_RUN_OPTIONS &Options)
{
  QEMU_RUN_RESULT  Result;
  fs::path         Work = fs::path (QemuWorkRoot ()) / Options.Name;
  fs::path         Input = Work / "input";

  // Logs of an earlier run must go first: the loop at the end takes every boot log it finds, and a
  // leftover boot2.log would pass for a second boot.
  fs::remove_all (Work);
  fs::create_directories (Input);
  Result.WorkDir = Work.string ();

  std::vector<std::string>  Argv = {
    QemuSourceRoot () + "/tools/qemu-run", "--out", Work.string (), "--build", QemuBuildRoot (),
    "--memory", std::to_string (Options.MemoryMiB), "--timeout", std::to_string (Options.TimeoutSeconds),
  };
  for (const std::string &Image : Options.Images) {
    Argv.insert (Argv.end (), { "--image", Image });
  }
  for (size_t Index = 0; Index < Options.Files.size (); Index++) {
    // The index keeps sources apart even when two disk paths end in the same file name.
    fs::path  Source = Input / ("file" + std::to_string (Index));
    WriteFile (Source, Options.Files[Index].first);
    Argv.insert (Argv.end (), { "--file", Source.string () + ":" + Options.Files[Index].second });
  }
  WriteFile (Input / "startup1.nsh", Options.Startup);
  Argv.insert (Argv.end (), { "--startup", (Input / "startup1.nsh").string () });
  // Options.Boots is passed on only here, so it has no effect without a second startup text.
  if (!Options.SecondStartup.empty ()) {
    WriteFile (Input / "startup2.nsh", Options.SecondStartup);
    Argv.insert (Argv.end (), { "--second-startup", (Input / "startup2.nsh").string () });
    Argv.insert (Argv.end (), { "--boots", std::to_string (Options.Boots) });
  }
  if (!Options.Script.empty ()) {
    WriteFile (Input / "boot1.script", Options.Script);
    Argv.insert (Argv.end (), { "--script", (Input / "boot1.script").string () });
  }
  if (!Options.SecondScript.empty ()) {
    WriteFile (Input / "boot2.script", Options.SecondScript);
    Argv.insert (Argv.end (), { "--second-script", (Input / "boot2.script").string () });
  }
  for (const std::string &Disk : Options.SharedDisks) {
    Argv.insert (Argv.end (), { "--shared-disk", Disk });
  }
  for (const std::string &Disk : Options.UsbDisks) {
    Argv.insert (Argv.end (), { "--usb-disk", Disk });
  }
  if (!Options.ScratchDisk.empty ()) {
    Argv.insert (Argv.end (), { "--scratch-disk", Options.ScratchDisk });
  }
  for (const std::string &Device : Options.Devices) {
    Argv.insert (Argv.end (), { "--device", Device });
  }
  if (Options.Vga) {
    Argv.push_back ("--vga");
  }

  Result.Status = RunCommand (Argv, Work / "qemu-run.stderr");
  Result.Errors = ReadFile (Work / "qemu-run.stderr");
  // Stops at the first missing number. The three vectors grow together, so index 0 is boot 1 in
  // each of them. The vars path is built by name without a look at the disk.
  for (int Boot = 1; fs::exists (Work / ("boot" + std::to_string (Boot) + ".log")); Boot++) {
    Result.BootText.push_back (ReadFile (Work / ("boot" + std::to_string (Boot) + ".log")));
    Result.Boots.push_back (ParseQemuLog (Result.BootText.back ()));
    Result.VarsFiles.push_back ((Work / ("vars-after-boot" + std::to_string (Boot) + ".fd")).string ());
  }
  return Result;
}

std::string
QEMU_RUN_RESULT::Describe () const
{
  std::ostringstream  Text;
  Text << "qemu-run status " << Status << " in " << WorkDir << "\n";
  if (!Errors.empty ()) {
    Text << "stderr:\n" << Errors << "\n";
  }
  for (size_t Boot = 0; Boot < BootText.size (); Boot++) {
    Text << "---- boot " << (Boot + 1) << " console (last 60 lines):" << Tail (BootText[Boot], 60) << "\n";
    for (const std::string &Problem : Boots[Boot].Problems) {
      Text << "marker problem: " << Problem << "\n";
    }
  }
  return Text.str ();
}

// Problems are gathered from the whole log, so a bad marker outside suite Name also makes the
// verdict non-empty. They come before the lookup, so they are still reported when the suite never
// began.
std::string
KitVerdict (const QEMU_LOG &Log, const std::string &Name)
{
  std::string  Verdict;
  for (const std::string &Problem : Log.Problems) {
    Verdict += "malformed marker, " + Problem + "\n";
  }
  const KIT_SUITE  *Suite = Log.Suite (Name);
  if (Suite == nullptr) {
    return Verdict + "suite " + Name + " never began (no @@BEGIN " + Name + ")\n";
  }
  if (!Suite->Ended) {
    Verdict += "suite " + Name + " has no @@END: the application stopped or hung after " +
               std::to_string (Suite->Tests.size ()) + " checks\n";
  }
  if (Suite->Tests.empty ()) {
    Verdict += "suite " + Name + " made no checks\n";
  }
  for (const KIT_TEST &Test : Suite->Tests) {
    if (!Test.Passed) {
      Verdict += "FAIL " + Test.Name + " " + Test.Detail + "\n";
    }
  }
  return Verdict;
}
