/** @file  pei-sim: runs SiliconInitPei on the default simulated board (two DDR4 DIMMs) as the PEI
           foundation would, on a private stack with a guard page: the entry, a dispatch point,
           the policy PPI, the TPM driver's two signals (TPM initialised, initialisation done),
           the master boot-mode PPI. A reset starts the next POST (at most
           --posts). Prints what each POST left and writes the hand-off file for the DXE runner.

           Memory training meets the eyes the DRAM model draws from the board's seed; --open-eyes
           makes every eye wide open (an ideal DRAM that passes every test at any knob).

           pei-sim [--handoff FILE] [--posts N] [--serial] [--open-eyes] **/
#include "PeiReport.h"
#include <SiliconPolicy.h>
#include <CpuMeHobs.h>
#include "PrivateStack.h"

#include <DramModelPerBit.h>
#include <HostMachine.h>
#include <PeiHarness.h>

#include <cstdlib>
#include <ctime>
#include <cstring>

using namespace QzHost;

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace {

constexpr size_t  kStackSize = 128 * 1024;

int Usage ()
{
  fprintf (stderr, "usage: pei-sim [--handoff FILE] [--posts N] [--serial] [--open-eyes]\n");
  return 2;
}

}  // namespace

int
main (int Argc, char **Argv)
{
  std::string  Handoff;
  uint32_t     MaxPosts = 3;
  bool         Serial   = false;
  bool         Open     = false;
  for (int Index = 1; Index < Argc; Index++) {
    if ((strcmp (Argv[Index], "--handoff") == 0) && (Index + 1 < Argc)) {
      Handoff = Argv[++Index];
    } else if ((strcmp (Argv[Index], "--posts") == 0) && (Index + 1 < Argc)) {
      MaxPosts = (uint32_t)strtoul (Argv[++Index], nullptr, 10);
    } else if (strcmp (Argv[Index], "--serial") == 0) {
      Serial = true;
    } else if (strcmp (Argv[Index], "--open-eyes") == 0) {
      Open = true;
    } else {
      return Usage ();
    }
  }
  if (MaxPosts == 0) {
    return Usage ();
  }

  std::vector<PostRecord>  Posts;
  DramEyeModelOpenEyes (Open);
  try {
    PeiHarness    Pei (DefaultBoard ());
    // The board keeps the POST-code decode open (LPC_DECODE_PRE_MEM_CONFIG flags bit 0), so the
    // report shows the codes of every step, not only those before the PCH step closes it.
    Pei.Policy ().Set<uint8_t> (gLpcDecodePreMemConfigGuid, 28, 1);
    HostMachine ().SetSerialEcho (Serial);
    printf ("=== PEI report: SiliconInitPei on board \"%s\"\n", Pei.Board ().Description ().Name.c_str ());
    // One POST on the private stack, as the foundation runs it.
    auto  RunPost = [&] (uint32_t Number, const char *Label) {
      PrivateStack  Stack (kStackSize);
      size_t        FirstCode   = HostMachine ().PostCodes ().size ();
      size_t        FirstSerial = HostMachine ().SerialOutput ().size ();
      uint64_t      StartNs     = HostMachine ().NowNs ();
      uint64_t      StartCount  = HostMachine ().AccessCount ();
      EFI_STATUS    Status      = EFI_NOT_STARTED;
      bool          Entered     = false;
      Stack.Run ([&] {
        Entered = Pei.RunEntry (_ModuleEntryPoint, &Status);
        (void)(Entered && Pei.Dispatch () && Pei.InstallPolicy () && Pei.InstallSignal (gPeiTpmInitializedPpiGuid) &&
               Pei.InstallSignal (gPeiTpmInitializationDonePpiGuid) && Pei.InstallMasterBootMode ());
      });
      PostRecord  Post  = CapturePost (Pei.Core (), FirstCode);
      Post.Number       = Number;
      Post.Label        = Label;
      Post.EntryStatus  = Entered ? StatusText (Status) : "did not return (reset)";
      Post.PeakStack    = Stack.PeakUse ();
      Post.StackSize    = Stack.Size ();
      Post.SerialBytes  = HostMachine ().SerialOutput ().size () - FirstSerial;
      Post.VirtualNs    = HostMachine ().NowNs () - StartNs;
      Post.Accesses     = HostMachine ().AccessCount () - StartCount;
      if (Pei.LastReset ()) {
        Post.Reset     = Pei.LastReset ()->what ();
        Post.ResetKind = ResetKindName (Pei.LastReset ()->Kind);
      }
      PrintPost (stdout, Post);
      return Post;
    };
    for (uint32_t Number = 1; Number <= MaxPosts; Number++) {
      Posts.push_back (RunPost (Number, Number == 1 ? "cold" : ""));
      if (!Pei.LastReset ()) {
        break;
      }
      if (Number == MaxPosts) {
        printf ("stopping after %u POSTs that each ended in a reset\n", MaxPosts);
        break;
      }
      Pei.NextPost ();
    }
    std::vector<BootRecord>  Boots = { { "cold", Posts } };
    if (!Pei.LastReset ()) {
      // The restore paths, with the saved training data the platform kept handed back: the
      // second boot after the OS shut the machine down, then an S3 resume (figures only).
      printf ("=== restore POSTs (the power-cycle one is the second boot of the hand-off)\n");
      uint32_t  Number = (uint32_t)Posts.size ();
      Pei.RestartAfter (ResetKind::PowerOff, "power cycle");
      Boots.push_back ({ "fast boot after a power cycle", { RunPost (++Number, "fast boot after a power cycle") } });
      if (!Pei.LastReset ()) {
        Pei.RestartAfter (ResetKind::S3, "S3 suspend");
        RunPost (++Number, "S3 resume");
      }
    }
    if (!Handoff.empty ()) {
      if (!WriteHandoff (Handoff, Pei.Board (), Boots, (uint64_t)((double)std::clock () * 1e9 / CLOCKS_PER_SEC))) {
        fprintf (stderr, "pei-sim: cannot write %s\n", Handoff.c_str ());
        return 1;
      }
      printf ("hand-off for the DXE runner: %s\n", Handoff.c_str ());
    }
  } catch (const std::exception &Fault) {
    // An unmodelled access, a runaway loop or a harness error: the POST did not complete.
    fflush (stdout);
    fprintf (stderr, "pei-sim: PEI POST failed: %s\n", Fault.what ());
    return 1;
  }
  return 0;
}
