// The one parser of the marker lines that firmware code under QEMU writes to the serial console.
// Markers may follow other text on a line (the console does not always end a line first).
//
//   @@SHIM <Protocol>.<Member> key=value ...   a call into the shim driver
//   @@PROBE <Source>.<Event> key=value ...     an event reported by a test-only driver
//   @@BEGIN <suite>                            an in-firmware test application starts
//   @@TEST <name> PASS|FAIL [detail]           one check of that application
//   @@END <suite> pass=<n> fail=<n>            the application finished
//
// A key is a letter, then letters, digits, '_' or '-'. A value is a run of characters without
// spaces, or "quoted" with \" and \\ inside.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct LOG_EVENT {
  std::string                                       Tag;     // SHIM or PROBE
  std::string                                       Source;  // protocol or driver
  std::string                                       Member;
  std::vector<std::pair<std::string, std::string>>  Args;
  size_t                                            Line;    // 1-based line in the log

  bool               Has (const std::string &Key) const;
  // The first value of Key, or "" when absent.
  std::string        Get (const std::string &Key) const;
  std::string        Name () const { return Source + "." + Member; }
};

struct KIT_TEST {
  std::string  Name;
  bool         Passed;
  std::string  Detail;
  size_t       Line;
};

struct KIT_SUITE {
  std::string            Name;
  std::vector<KIT_TEST>  Tests;
  bool                   Ended     = false;
  long                   PassCount = -1;  // as the @@END line states them
  long                   FailCount = -1;
  size_t                 BeginLine = 0;
};

struct QEMU_LOG {
  std::vector<std::string>  Lines;
  std::vector<LOG_EVENT>    Events;
  std::vector<KIT_SUITE>    Suites;
  // Marker lines that could not be parsed or do not fit (a test outside a suite, an end
  // without a begin, counts that disagree with the lines seen). Each names its line.
  std::vector<std::string>  Problems;

  // Events with this tag and name ("Shim.Start"), in log order.
  std::vector<const LOG_EVENT *>  Find (const std::string &Tag, const std::string &Name) const;
  const KIT_SUITE                 *Suite (const std::string &Name) const;
  // Index (0-based) of the first line at or after From that contains Text, or -1.
  long                            FindLine (const std::string &Text, size_t From = 0) const;
};

// Parses a cleaned console log.
QEMU_LOG ParseQemuLog (const std::string &CleanText);

// Parses the key=value list that follows a marker. Returns false on a malformed list.
bool ParseLogArgs (const std::string &Text, std::vector<std::pair<std::string, std::string>> &Args);
