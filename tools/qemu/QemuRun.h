// Runs tools/qemu-run for a test and parses what each boot printed. Host test code.
#pragma once
#include "QemuLog.h"

#include <string>
#include <utility>
#include <vector>

struct QEMU_RUN_OPTIONS {
  std::string                                       Name;           // work directory name
  std::vector<std::string>                          Images;         // image names or paths for the disk
  std::vector<std::pair<std::string, std::string>>  Files;          // {text, disk path}: files written here
  std::string                                       Startup;        // startup.nsh text of the first boot
  std::string                                       SecondStartup;  // two-boot mode when not empty
  std::string                                       Script;         // serial input of the first boot
  std::string                                       SecondScript;
  unsigned                                          Boots          = 2;   // with SecondStartup: boots 2..Boots take it
  std::vector<std::string>                          SharedDisks;
  std::vector<std::string>                          UsbDisks;       // images attached as USB sticks
  std::string                                       ScratchDisk;    // size of a blank writable disk (WorkDir/scratch.img)
  std::vector<std::string>                          Devices;        // -device arguments
  unsigned                                          MemoryMiB      = 256;
  bool                                              Vga            = false;
  unsigned                                          TimeoutSeconds = 60;
};

struct QEMU_RUN_RESULT {
  int                       Status = -1;   // exit status of tools/qemu-run
  std::string               WorkDir;
  std::string               Errors;        // what qemu-run wrote to stderr
  std::vector<std::string>  BootText;      // cleaned console of each boot
  std::vector<QEMU_LOG>     Boots;
  std::vector<std::string>  VarsFiles;     // the vars file after each boot (WorkDir/vars-after-boot<N>.fd)

  // A report for a failed assertion: status, errors and the tail of each boot's console.
  std::string Describe () const;
};

// Where the run's files go and where the repository is; set from the build.
std::string QemuWorkRoot ();
std::string QemuSourceRoot ();
std::string QemuBuildRoot ();

QEMU_RUN_RESULT RunQemu (const QEMU_RUN_OPTIONS &Options);

// Startup script text from lines: each gets the CR LF the shell expects.
std::string ShellScript (const std::vector<std::string> &Lines);

// Checks that suite Name ran to its @@END with no FAIL and at least one check, and that the log
// has no malformed marker lines. Returns "" when so, else what is wrong.
std::string KitVerdict (const QEMU_LOG &Log, const std::string &Name);
