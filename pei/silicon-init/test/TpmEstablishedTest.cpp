/** @file  The TPM establishment check: the PTT answers FALSE after one read whatever its register
           says; a discrete TPM answers from its access register once that is valid, within 750 ms;
           no TPM (all ones) is not established. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include "TxtLaunch.h"

namespace {

using PchTest::PchTestBoard;

// Ptt sets the interface and the select value together so that the two agree; Present is
// independent, which allows a board with no TPM.
QzHost::BoardDescription Describe (bool Ptt, bool Present)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Security.TpmPresent   = Present;
  Board.Security.TpmInterface = Ptt ? 1 : 0;
  Board.Security.TxtPttSelect = Ptt ? 0x00070000u : 0;
  return Board;
}

TEST (TpmEstablishedTest, AccessRegisterCases)
{
  struct CASE { const char *Label; bool Ptt, Present; uint8_t Access; bool Established; };
  // Bit 7 marks the register valid and bit 0 is active low: 0x80 means established, 0x81 not. The
  // PTT row uses the established value to show that it is ignored.
  const CASE  Cases[] = {
    { "PTT, established register", true, true, 0x80, false },
    { "discrete, established", false, true, 0x80, true },
    { "discrete, not established", false, true, 0x81, false },
    { "no TPM", false, false, 0, false },
  };
  for (const CASE &Case : Cases) {
    PchTestBoard  Board (Describe (Case.Ptt, Case.Present));
    Board.SetAcpiBase (0x1800);
    // Without a TPM nothing is written, so the Access value of that row is unused.
    if (Case.Present) {
      Board.Sim->Security ().Tpm ().Set (0, Case.Ptt ? 4 : 1, Case.Access);
    }
    EXPECT_EQ (IsTpmEstablished (), Case.Established) << Case.Label;
  }
}

TEST (TpmEstablishedTest, ValidAfterSomeMillisecondsOrNever)
{
  // One delay lies well inside the 750 ms limit and the other far beyond it.
  for (uint64_t ValidAfterMs : { 5ull, 10000ull }) {
    PchTestBoard  Board (Describe (false, true));
    Board.SetAcpiBase (0x1800);
    Board.M.SetAccessLimit (50000000);
    uint64_t  Start = Board.M.NowNs ();
    auto      &Tpm  = Board.Sim->Security ().Tpm ();
    // The value is worked out at each read from the simulated clock, so bit 7 appears only when
    // the code under test lets time pass between polls.
    Tpm.OnRead (0, 1, [&Board, Start, ValidAfterMs] (QzHost::RegisterFile &File, uint32_t At) {
      File.Set (At, 1, Board.M.NowNs () - Start >= ValidAfterMs * 1000000 ? 0x80 : 0x00);
    });
    bool      Established = IsTpmEstablished ();
    // Division drops the fraction, so 5.9 ms counts as 5. The upper bounds check that the wait
    // ends soon after the register turns valid or the limit expires.
    uint64_t  SpentMs     = (Board.M.NowNs () - Start) / 1000000;
    if (ValidAfterMs == 5) {
      EXPECT_TRUE (Established);
      EXPECT_GE (SpentMs, 5u);
      EXPECT_LT (SpentMs, 10u);
    } else {
      EXPECT_FALSE (Established) << "never valid: taken as not established";
      EXPECT_GE (SpentMs, 750u);
      EXPECT_LT (SpentMs, 800u);
    }
  }
}

}  // namespace
