/** @file  The electrical-setting steps: thin recipes around the settings optimiser for the
           processor's drive, slew, equalisation and receive settings and the DRAM's output
           driver, and the DRAM termination step that tries whole candidate combinations of
           RTT_WR, RTT_NOM and RTT_PARK and keeps the first (or best) one. None of them fails on
           poor margins: the optimiser always leaves its best point applied. **/
#include "MemoryTrainingInternal.h"

// The order of these lists is part of the search. Candidates are tried from the first entry
// onwards and a channel stops at the first one that meets its targets, so an earlier entry can win
// over a better later one. BuildClassLists also takes slices by position, so moving an entry
// changes which values a class can reach.
STATIC CONST UINT8  mDdr4RttWr[3]    = { 2, 1, 4 };
// Shared by RTT_NOM and RTT_PARK on DDR4. The two-DIMM form of class 15 starts at index 3 and so
// tries 6, 1, 5, 3 and 7.
STATIC CONST UINT8  mDdr4RttNom[8]   = { 0, 4, 2, 6, 1, 5, 3, 7 };
// Class 15 in alternate mode starts at the second entry, so the leading 0 is left out there.
STATIC CONST UINT8  mDdr3RttWr[3]    = { 0, 2, 1 };
STATIC CONST UINT8  mDdr3RttNom[6]   = { 0, 2, 1, 3, 5, 4 };
// Without the high-rate option just the first entry is used, which leaves a single candidate.
STATIC CONST UINT8  mLpddr3RttWr[3]  = { 0, 3, 2 };

STATIC BOOLEAN
IsAlternate (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  // Compares with exactly 1, so any other non-zero flag value counts as normal mode.
  return (BOOLEAN)(Context->Inputs.AlternateModeFlag == 1);
}

/** One optimiser run over the table ranges of its settings. **/
STATIC VOID
RunRecipe (
  IN  MEMORY_INIT_CONTEXT  *Context,
  OUT OPT_RESULT           *Result,
  IN  UINT8                ChannelMask,
  IN  UINT8                RankMask,
  IN  CONST OPT_SETTING    *Settings,
  IN  UINT8                SettingCount,
  IN  OPT_SWEEP_MODE       Mode,
  IN  CONST MARGIN_PARAM   *Margins,
  IN  UINT8                MarginCount,
  IN  CONST UINT8          *Weights,
  IN  CONST UINT8          *Caps OPTIONAL,
  IN  UINT8                LoopExponent,
  IN  UINT8                MeasureOnly,
  IN  TEST_KIND            Override,
  IN  INT8                 Shift
  )
{
  // SettingCount must not exceed OPT_MAX_SETTINGS, because it bounds the writes to both arrays.
  // Steps that need a narrower range than the table gives bypass this helper and call
  // OptimizeSettings themselves.
  INT8  Lows[OPT_MAX_SETTINGS]  = { 0, 0 };
  INT8  Highs[OPT_MAX_SETTINGS] = { 0, 0 };
  for (UINT8 s = 0; s < SettingCount; s++) {
    Lows[s]  = GetSweepRange (Context, Settings[s], 0);
    Highs[s] = GetSweepRange (Context, Settings[s], 1);
  }
  OptimizeSettings (Context, Result, ChannelMask, RankMask, Settings, SettingCount, Mode, Margins, MarginCount, Weights, Caps, Lows,
                    Highs, LoopExponent, MeasureOnly, Override, Shift);
}

//
// The processor-side steps.
//

UINT32
OptimizeTxDriveAndEqualization (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Early
  )
{
  STATIC CONST OPT_SETTING   Settings[2] = { OPT_TX_EQUALIZATION, OPT_TX_DRIVE };
  STATIC CONST MARGIN_PARAM  Margins[2]  = { MARGIN_WRITE_VREF, MARGIN_WRITE_TIMING };
  // The weights hold one entry more than the margins. The extra one comes after the margin weights
  // and is the term the receive-termination step calls Power. Here it drops to 0 in alternate mode
  // and in the early run, leaving the choice to the margins.
  UINT8                      Weights[3]  = { 1, 2, (UINT8)((IsAlternate (Context) || Early) ? 0 : 1) };
  OPT_RESULT                 Result;

  RunRecipe (Context, &Result, 0x3, 0x0F, Settings, 2, OPT_SWEEP_CHECKER_ODD, Margins, 2, Weights, NULL, Early ? 13 : 16, 0, 0, 0);
  // The late run stops with the best point applied and leaves timing and Vref where they were. The
  // early run goes on to retrain both, since the write eye may have moved with the new drive and
  // equalisation.
  if (!Early) {
    return MEM_STATUS_SUCCESS;
  }
  TrainWriteTimingVref2D (Context);
  // The early run reports the status of this last centring, not the outcome of the sweep.
  return CenterTimingOverVref (Context, &Context->Outputs.MarginResults, 0x3, 2, 0, 0, 0, 13, 0);
}

// The turnarounds are widened just for the sweep and its re-centring. The status is held in a
// local so that the restore also runs when the centring reports an error.
UINT32
OptimizeTxDriveEarly (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  WidenReadTurnarounds (Context);
  UINT32  Status = OptimizeTxDriveAndEqualization (Context, 1);
  RestoreReadTurnarounds (Context);
  return Status;
}

UINT32
OptimizeTxDrive (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return OptimizeTxDriveAndEqualization (Context, 0);
}

UINT32
OptimizeTxDriveFine (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST OPT_SETTING   Settings[2] = { OPT_TX_DRIVE_FIELD_A_COARSE, OPT_TX_DRIVE_FIELD_B_COARSE };
  STATIC CONST MARGIN_PARAM  Margins[2]  = { MARGIN_WRITE_VREF, MARGIN_WRITE_TIMING };
  STATIC CONST UINT8         Weights[3]  = { 1, 1, 0 };
  // This is the one recipe that passes caps to the optimiser; the others pass NULL.
  STATIC CONST UINT8         Caps[2]     = { 0, 1 };
  OPT_RESULT                 Result;

  RunRecipe (Context, &Result, 0x3, 0x0F, Settings, 2, OPT_SWEEP_CHECKER_ODD, Margins, 2, Weights, Caps, 16, 0, 0, 0);
  // Write timing and Vref are retrained against the new drive fields. Nothing from the sweep or
  // this retraining reaches the caller, which gets success.
  TrainWriteTimingVref2D (Context);
  return MEM_STATUS_SUCCESS;
}

UINT32
OptimizeRxEqualization (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST OPT_SETTING   Settings[1] = { OPT_RX_EQUALIZATION };
  STATIC CONST MARGIN_PARAM  Margins[2]  = { MARGIN_READ_VREF, MARGIN_READ_TIMING };
  STATIC CONST UINT8         Weights[3]  = { 1, 2, 0 };
  OPT_RESULT                 Result;

  // Each trained rank gets its own run with a single-bit rank mask, so the choice for one rank is
  // not a compromise with the others. Result is overwritten on each pass because the optimiser has
  // already applied the best point.
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (Context->Outputs.TrainRankMask & (1u << Rank)) {
      RunRecipe (Context, &Result, 0x3, (UINT8)(1u << Rank), Settings, 1, OPT_SWEEP_ALL, Margins, 2, Weights, NULL, 15, 0, 0, 0);
    }
  }
  return MEM_STATUS_SUCCESS;
}

UINT32
OptimizeRxTuning (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST OPT_SETTING   Settings[2] = { OPT_RX_TUNING_A, OPT_RX_TUNING_B };
  STATIC CONST MARGIN_PARAM  Margins[3]  = { MARGIN_READ_VREF, MARGIN_READ_TIMING, MARGIN_RECEIVE_ENABLE };
  UINT8                      Weights[4]  = { 1, 2, 1, (UINT8)(IsAlternate (Context) ? 0 : 1) };
  OPT_RESULT                 Result;

  RunRecipe (Context, &Result, 0x3, 0x0F, Settings, 2, OPT_SWEEP_ALL, Margins, 3, Weights, NULL, 15, 0, 0, 1);
  // The read timing is centred again over Vref because the tuning just applied can shift the read
  // eye. The status of this centring is what the step returns.
  return CenterTimingOverVref (Context, &Context->Outputs.MarginResults, 0x3, 1, 0, 0, 0, 15, 0);
}

UINT32
OptimizeDramRon (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST OPT_SETTING   Settings[1] = { OPT_DRAM_RON };
  STATIC CONST MARGIN_PARAM  Margins[2]  = { MARGIN_READ_VREF, MARGIN_READ_TIMING };
  UINT8                      Weights[3]  = { 1, 2, (UINT8)(IsAlternate (Context) ? 0 : 1) };
  INT8                       Lows[1]     = { 0 };
  // The sweep covers codes 0 to 1 on DDR4 and 0 to 2 on the other types. This fixed range is why
  // the step does not go through RunRecipe.
  INT8                       Highs[1]    = { (INT8)((Context->Outputs.DdrType == MEM_DDR4) ? 1 : 2) };
  OPT_RESULT                 Result;

  // Descending: the stronger driver is tried first.
  OptimizeSettings (Context, &Result, 0x3, 0x0F, Settings, 1, OPT_SWEEP_DESCENDING, Margins, 2, Weights, NULL, Lows, Highs, 15, 0, 0, 0);
  return MEM_STATUS_SUCCESS;
}

UINT32
OptimizeRxOdt (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST OPT_SETTING   Settings[1] = { OPT_RX_ODT };
  STATIC CONST MARGIN_PARAM  Margins[3]  = { MARGIN_READ_VREF, MARGIN_READ_TIMING, MARGIN_RECEIVE_ENABLE };
  BOOLEAN                    Lpddr3      = (BOOLEAN)(Context->Outputs.DdrType == MEM_LPDDR3);
  UINT8                      Power       = (UINT8)((Context->Inputs.MobileCpu || IsAlternate (Context)) ? 0 : 1);
  // The third slot changes meaning with the margin count. LPDDR3 measures three margins, so it is
  // the receive-enable weight and Power follows it; with two margins it is itself the Power term.
  // A non-mobile DDR4 system in normal mode gets 1, 2, 1, 1, and a mobile LPDDR3 one gets 1, 2, 2,
  // 0.
  UINT8                      Weights[4]  = { 1, 2, Lpddr3 ? (UINT8)2 : Power, Power };
  INT8                       Lows[1]     = { GetSweepRange (Context, OPT_RX_ODT, 0) };
  INT8                       Highs[1]    = { GetSweepRange (Context, OPT_RX_ODT, 1) };
  UINT32                     Codes       = McRead32 (Context, 0x3A04);
  // One register holds both current codes, in bits 0 to 5 and bits 26 to 31. The sweep applies one
  // offset to the pair, so the range has to suit both.
  INT32                      First       = (INT32)(Codes & 0x3F);
  INT32                      Second      = (INT32)((Codes >> 26) & 0x3F);
  OPT_RESULT                 Result;

  // Both termination codes must stay inside their field once offset.
  if (Lows[0] < -MIN (First, Second)) {
    // The smaller code limits the way down and the larger one the way up. With codes 10 and 20 the
    // offset may run from -10 to 43: at -10 the codes are 0 and 10, at 43 they are 53 and 63.
    Lows[0] = (INT8)-MIN (First, Second);
  }
  if (Highs[0] > 63 - MAX (First, Second)) {
    Highs[0] = (INT8)(63 - MAX (First, Second));
  }
  // Called directly because the table range has just been clamped, and RunRecipe would read the
  // unclamped one again.
  OptimizeSettings (Context, &Result, 0x3, 0x0F, Settings, 1, OPT_SWEEP_ALL, Margins, Lpddr3 ? 3 : 2, Weights, NULL, Lows, Highs, 17,
                    0, Lpddr3 ? 15 : 14, 0);
  // A changed receive termination moves the read eye, so read timing and Vref are centred together
  // first and the timing is then refined over Vref. Only the second status is returned.
  CenterReadTimingVref (Context, &Context->Outputs.MarginResults, 0x3, 0, 0, 15, 1);
  return CenterTimingOverVref (Context, &Context->Outputs.MarginResults, 0x3, 1, 0, 0, 0, 15, 0);
}

UINT32
OptimizeTxSlew (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST OPT_SETTING   Settings[1] = { OPT_TX_SLEW };
  STATIC CONST MARGIN_PARAM  Margins[2]  = { MARGIN_WRITE_VREF, MARGIN_WRITE_TIMING };
  STATIC CONST UINT8         Weights[3]  = { 1, 2, 0 };
  OPT_RESULT                 Result;

  // Point 0 is slew control off.
  RunRecipe (Context, &Result, 0x3, 0x0F, Settings, 1, OPT_SWEEP_SLEW_OFF, Margins, 2, Weights, NULL, 15, 0, 0, 0);
  // No re-centring follows this step, and the result record is dropped because the chosen slew is
  // already applied.
  return MEM_STATUS_SUCCESS;
}

//
// DRAM termination.
//

UINT8
GetSettingClass (
  IN UINT8  Recipe
  )
{
  // The class is a one-based index into the Results array of a candidate record, and 0 means the
  // recipe has no slot there. Receive tuning falls in that group: its margins are recorded but its
  // settings are not re-applied later. The two recipes that sweep drive share class 1, so if a
  // record ran both, the later result would replace the earlier.
  switch (Recipe) {
    case ODT_RECIPE_TX_DRIVE:         return 1;
    case ODT_RECIPE_TX_EQUALIZATION:  return 3;
    case ODT_RECIPE_RX_ODT:           return 4;
    case ODT_RECIPE_RX_EQUALIZATION:  return 2;
    case ODT_RECIPE_TX_EQ_AND_DRIVE:  return 1;
    default:                          return 0;
  }
}

/** The settings a recipe sweeps (and whose chosen values a candidate re-applies). **/
STATIC UINT8
RecipeSettings (
  IN  UINT8        Recipe,
  OUT OPT_SETTING  *Settings
  )
{
  // The order of the settings is a contract. The grid point is decoded into values in the same
  // order, and ApplySettingsForRank pairs them by index. An unknown recipe returns 0 and leaves
  // the array unset.
  switch (Recipe) {
    case ODT_RECIPE_TX_DRIVE:         Settings[0] = OPT_TX_DRIVE; return 1;
    case ODT_RECIPE_TX_EQUALIZATION:  Settings[0] = OPT_TX_EQUALIZATION; return 1;
    case ODT_RECIPE_RX_ODT:           Settings[0] = OPT_RX_ODT; return 1;
    case ODT_RECIPE_RX_EQUALIZATION:  Settings[0] = OPT_RX_EQUALIZATION; return 1;
    case ODT_RECIPE_RX_TUNING:        Settings[0] = OPT_RX_TUNING_A; Settings[1] = OPT_RX_TUNING_B; return 2;
    case ODT_RECIPE_TX_EQ_AND_DRIVE:  Settings[0] = OPT_TX_EQUALIZATION; Settings[1] = OPT_TX_DRIVE; return 2;
    default:                          return 0;
  }
}

/** The margins a recipe measures. **/
STATIC UINT8
RecipeMargins (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Recipe,
  OUT MARGIN_PARAM         *Margins
  )
{
  // The order here also fixes the row order of the candidate grid, where targets and weights are
  // matched to margins by position.
  switch (Recipe) {
    case ODT_RECIPE_TX_DRIVE: case ODT_RECIPE_TX_EQUALIZATION: case ODT_RECIPE_TX_EQ_AND_DRIVE:
      Margins[0] = MARGIN_WRITE_VREF;
      Margins[1] = MARGIN_WRITE_TIMING;
      return 2;
    case ODT_RECIPE_RX_ODT:
      Margins[0] = MARGIN_READ_VREF;
      Margins[1] = MARGIN_READ_TIMING;
      // Written even when the returned count is 2, so the caller's array needs room for three
      // entries.
      Margins[2] = MARGIN_RECEIVE_ENABLE;
      return (Context->Outputs.DdrType == MEM_LPDDR3) ? 3 : 2;
    case ODT_RECIPE_RX_EQUALIZATION: case ODT_RECIPE_RX_TUNING:
      Margins[0] = MARGIN_READ_VREF;
      Margins[1] = MARGIN_READ_TIMING;
      return 2;
    default:
      return 0;
  }
}

// Runs the recipes in order on one termination candidate and files two things in the record: the
// optimiser result by setting class, for re-applying the winner, and the best margins by channel
// and recipe, for comparing candidates. Errors concern an unknown recipe or an unsupported margin,
// not poor margins.
UINT32
OptimizeOdtForRank (
  IN     MEMORY_INIT_CONTEXT   *Context,
  IN OUT ODT_CANDIDATE_RECORD  *Record,
  IN     UINT8                 ChannelMask,
  IN     UINT8                 RankMask,
  IN     CONST UINT8           *Recipes,
  IN     UINT8                 Count,
  IN     UINT8                 Alternate,
  IN     UINT8                 MeasureOnly
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Union   = 0;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if ((ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel)) {
      // Collects the requested ranks present on at least one selected channel. With RankMask 0x3,
      // channel 0 holding ranks 0x1 and channel 1 holding 0x4, the union is 0x1, so a per-rank
      // recipe visits rank 0 alone.
      Union |= RankMask & Outputs->Channels[Channel].RankPresentMask;
    }
  }
  // Recipes beyond the record's capacity are dropped silently, which keeps the RecipeMargins index
  // in range.
  Count = (Count > ODT_MAX_RECIPES) ? ODT_MAX_RECIPES : Count;
  for (UINT8 r = 0; r < Count; r++) {
    OPT_SETTING   Settings[OPT_MAX_SETTINGS];
    MARGIN_PARAM  Margins[OPT_MAX_MARGINS];
    UINT8         SettingCount = RecipeSettings (Recipes[r], Settings);
    UINT8         MarginCount  = RecipeMargins (Context, Recipes[r], Margins);
    UINT8         Power        = Alternate ? 0 : 1;
    UINT8         Weights[5]   = { 1, 2, Power, Power, 0 };
    BOOLEAN       PerRank      = (BOOLEAN)((Recipes[r] == ODT_RECIPE_TX_EQUALIZATION) || (Recipes[r] == ODT_RECIPE_RX_EQUALIZATION));
    OPT_SWEEP_MODE Mode        = OPT_SWEEP_ALL;
    UINT8         Loop         = 15;
    TEST_KIND     Override     = 0;
    INT8          Shift        = 0;
    OPT_RESULT    Result;
    OPT_RESULT    Kept;

    if (SettingCount == 0) {
      return MEM_STATUS_INVALID_PARAMETER;
    }
    if (MarginCount == 3) {
      // With three margins the third slot is a margin weight rather than the power term, so normal
      // mode goes from 1, 2, 1, 1 to 1, 2, 2, 1.
      Weights[2] = 2;
    }
    for (UINT8 m = 0; m < MarginCount; m++) {
      if (GetMarginResultSlot (Margins[m]) > 4) {
        return MEM_STATUS_FAILURE;
      }
    }
    if (Recipes[r] == ODT_RECIPE_RX_ODT) {
      Override = (Outputs->DdrType == MEM_LPDDR3) ? 15 : 14;
    } else if (Recipes[r] == ODT_RECIPE_RX_TUNING) {
      Mode = OPT_SWEEP_CHECKER_EVEN;
    } else if (Recipes[r] == ODT_RECIPE_TX_EQ_AND_DRIVE) {
      Mode  = OPT_SWEEP_CHECKER_EVEN;
      Loop  = 17;
      // All three conditions must hold for the larger shift. At 901 mV and a rate of 1867 in
      // normal mode it is 3; at 900 mV, or at a rate of exactly 1600, it is 1.
      Shift = (INT8)((!Alternate && (Context->Inputs.IoVoltageMv >= 901) && (Outputs->DataRate > 1600)) ? 3 : 1);
    }
    // The 0xFF fill marks the record as empty. The first swept rank is detected by it below, and
    // if no rank is swept the mark is stored and ApplySettingsForRank skips that class.
    SetMem (&Kept, sizeof (Kept), 0xFF);
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      // Equalisation recipes are run once per present rank. The others pass the whole rank mask in
      // one run and leave the loop at the break.
      UINT8  Ranks = PerRank ? (UINT8)(1u << Rank) : RankMask;
      if (PerRank && !(Union & Ranks)) {
        continue;
      }
      RunRecipe (Context, &Result, ChannelMask, Ranks, Settings, SettingCount, Mode, Margins, MarginCount, Weights, NULL, Loop,
                 MeasureOnly, Override, Shift);
      if (Kept.MarginCount == 0xFF) {
        CopyMem (&Kept, &Result, sizeof (Kept));
      } else {
        // Per-rank recipes keep each channel's smallest margin over the ranks.
        for (UINT8 i = 0; i < OPT_MAX_MARGINS * MEM_CHANNELS; i++) {
          // Just the margins are merged, so that the weakest rank decides how the candidate
          // scores. The rest of Kept, including its best points, stays as the first swept rank
          // left it.
          Kept.BestMargin[i] = MIN (Kept.BestMargin[i], Result.BestMargin[i]);
        }
      }
      if (!PerRank) {
        break;
      }
    }
    UINT8  Class = GetSettingClass (Recipes[r]);
    if (Class != 0) {
      CopyMem (&Record->Results[Class - 1], &Kept, sizeof (Kept));
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (UINT8 m = 0; m < OPT_MAX_MARGINS; m++) {
        // BestMargin is laid out margin by margin with the channels side by side, so with two
        // channels margin 1 of channel 1 sits at index 3. Unused margin slots are cleared so that
        // no old value remains in the record.
        Record->RecipeMargins[Channel][r][m] = (m < MarginCount) ? Kept.BestMargin[m * MEM_CHANNELS + Channel] : 0;
      }
    }
  }
  return MEM_STATUS_SUCCESS;
}

// Puts a candidate back on the hardware: the DRAM terminations first, then the processor settings
// its recipes chose. The search calls it with SkipRecipes set to try a termination, and the final
// selection calls it again for the winner. The returned status is that of the last setting
// applied.
UINT32
ApplySettingsForRank (
  IN     MEMORY_INIT_CONTEXT   *Context,
  IN     UINT8                 Channel,
  IN     UINT8                 RankMask,
  IN OUT ODT_CANDIDATE_RECORD  *Record,
  IN     UINT8                 DramSettingCount,
  IN     UINT8                 KeepComp,
  IN     UINT8                 SkipRecipes
  )
{
  UINT32  Status = 0;

  if (Channel >= MEM_CHANNELS) {
    return 0;
  }
  // KeepComp leaves the compensation target alone. Otherwise it is set from the record's ohms and
  // the resulting code is stored back in the record.
  if (!KeepComp) {
    Record->CompCode = (UINT8)SetCompTargetFromOhms (Context, 0, Record->CompOhms);
  }
  for (UINT8 Pair = 0; Pair < MEM_SLOTS; Pair++) {
    // Each pair is one DIMM slot: pair 0 covers mask 0x3 and pair 1 covers 0xC. A rank mask of 0xC
    // therefore skips pair 0 and takes its values from the second Dram row.
    UINT8  Ranks = (UINT8)(RankMask & (0x3u << (2 * Pair)));
    if (Ranks == 0) {
      continue;
    }
    for (UINT8 i = 0; (i < DramSettingCount) && (i < 3); i++) {
      // Termination is set once for the ranks of the pair, with byte 0 passed, whereas the recipe
      // settings below go to each byte lane.
      Status = ApplySetting (Context, Channel, Ranks, 0, Record->Dram[Channel][Pair][i].Setting,
                             Record->Dram[Channel][Pair][i].Value, 1);
    }
  }
  if (SkipRecipes) {
    return Status;
  }
  for (UINT8 r = 0; (r < Record->RecipeCount) && (r < ODT_MAX_RECIPES); r++) {
    UINT8  Class = GetSettingClass (Record->Recipes[r]);
    if (Class == 0) {
      continue;
    }
    CONST OPT_RESULT  *Result = &Record->Results[Class - 1];
    OPT_SETTING       Settings[OPT_MAX_SETTINGS];
    UINT8             Count = RecipeSettings (Record->Recipes[r], Settings);
    // Either the class was left with the empty mark or the recipe has no settings. Decoding such a
    // result would apply meaningless values.
    if ((Result->SettingCount == 0xFF) || (Count == 0)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < Context->Outputs.ByteLanes; Byte++) {
      INT8  Values[OPT_MAX_SETTINGS];
      // 0xFFFF means no point was recorded for this byte, so its present settings are kept.
      if (Result->BestPoint[Channel][Byte] == 0xFFFF) {
        continue;
      }
      // The stored point is a single grid index. It is split back into one value per setting using
      // the sweep mode, low ends and widths saved with the result, so those must come from the
      // same run as the point.
      DecodeGridPoint (Values, Result->SettingCount, Result->SweepMode, (UINT8)Result->BestPoint[Channel][Byte], Result->Low,
                       Result->Width);
      for (UINT8 s = 0; s < Count; s++) {
        Status = ApplySetting (Context, Channel, RankMask, Byte, Settings[s], Values[s], 1);
      }
    }
  }
  return Status;
}

/** The settings and value lists of one grid class; 0 settings for a class without a recipe. **/
STATIC UINT8
BuildClassLists (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Class,
  IN  UINT8                PairMask,
  IN  BOOLEAN              TwoDimm,
  OUT OPT_SETTING          *Settings,
  OUT CONST UINT8          **Lists,
  OUT UINT8                *Lengths,
  OUT UINT8                *Caps
  )
{
  MEMORY_DDR_TYPE  Type   = Context->Outputs.DdrType;
  BOOLEAN          Alt    = IsAlternate (Context);
  CONST UINT8      *Wr    = (Type == MEM_DDR4) ? mDdr4RttWr : ((Type == MEM_DDR3) ? mDdr3RttWr : mLpddr3RttWr);
  UINT8            WrLen  = (Type == MEM_LPDDR3) ? (Context->Outputs.HighRateOption ? 3 : 1) : 3;
  CONST UINT8      *Nom   = (Type == MEM_DDR4) ? mDdr4RttNom : mDdr3RttNom;
  UINT8            NomLen = (Type == MEM_DDR4) ? 8 : 6;

  // Cleared for each class because just one branch below sets caps and the caller's array is
  // uninitialised.
  for (UINT8 i = 0; i < OPT_GRID_ROWS; i++) {
    Caps[i] = 0;
  }
  switch (Class) {
    case 9:
      Settings[0] = OPT_DRAM_RTT_WR; Lists[0] = Wr; Lengths[0] = WrLen;
      return 1;
    // Both classes walk the same RTT_NOM list. They differ in which DIMM receives the value: the
    // one under test or the other one in the channel.
    case 10: case 11:
      Settings[0] = (Class == 10) ? OPT_DRAM_RTT_NOM : OPT_DRAM_RTT_NOM_OTHER_DIMM; Lists[0] = Nom; Lengths[0] = NomLen;
      return 1;
    case 12: case 13: case 14:
      Settings[0] = (Class == 13) ? OPT_DRAM_RTT_PARK_OTHER_DIMM : OPT_DRAM_RTT_PARK; Lists[0] = mDdr4RttNom; Lengths[0] = 8;
      return 1;
    case 15:
      // With one DIMM per channel there is no other DIMM to terminate, so RTT_WR is combined with
      // RTT_PARK instead: 3 times 8, or 24 candidates.
      if ((Type == MEM_DDR4) && !TwoDimm) {
        Settings[0] = OPT_DRAM_RTT_WR;   Lists[0] = Wr;          Lengths[0] = WrLen;
        Settings[1] = OPT_DRAM_RTT_PARK; Lists[1] = mDdr4RttNom; Lengths[1] = 8;
        return 2;
      }
      // Taken for the upper DIMM on DDR4 and for either DIMM on other types. DDR3 in alternate
      // mode drops the first RTT_WR value, which leaves 6 times 2, or 12 candidates.
      if (((PairMask & 0x3) == 0) || (Type != MEM_DDR4)) {
        BOOLEAN  Skip = (BOOLEAN)((Type == MEM_DDR3) && Alt);
        Settings[0] = OPT_DRAM_RTT_NOM_OTHER_DIMM; Lists[0] = Nom;              Lengths[0] = NomLen;
        Settings[1] = OPT_DRAM_RTT_WR;             Lists[1] = Wr + (Skip ? 1 : 0); Lengths[1] = (UINT8)(WrLen - (Skip ? 1 : 0));
        return 2;
      }
      // The lower DDR4 DIMM varies three terminations at once, so the lists are shortened to keep
      // the search bounded: 5 times 2 times 5 gives 50 combinations instead of 192.
      Settings[0] = OPT_DRAM_RTT_NOM_OTHER_DIMM; Lists[0] = mDdr4RttNom + 3; Lengths[0] = 5;
      Settings[1] = OPT_DRAM_RTT_WR;             Lists[1] = Wr;              Lengths[1] = 2;
      Settings[2] = OPT_DRAM_RTT_PARK;           Lists[2] = mDdr4RttNom + 3; Lengths[2] = 5;
      if (Alt) {
        // Rows 1 and 3 are the read and write timing rows, since on DDR4 each of the two recipes
        // contributes a Vref row followed by a timing row.
        Caps[1] = Caps[3] = 1;
      }
      return 3;
    case 16:
      Settings[0] = OPT_DRAM_RTT_WR;             Lists[0] = Wr;  Lengths[0] = WrLen;
      Settings[1] = OPT_DRAM_RTT_NOM_OTHER_DIMM; Lists[1] = Nom; Lengths[1] = NomLen;
      return 2;
    default:
      return 0;
  }
}

// Allocates the work area on first use and keeps it in the register cache, so later calls share
// the same memory with its old contents. A failed allocation returns NULL and is attempted again
// on the next call.
STATIC ODT_WORK_AREA *
GetOdtWorkArea (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_REGISTER_CACHE  *Cache = Context->RegisterCache;

  if (Cache->OdtWorkArea == NULL) {
    Cache->OdtWorkArea = AllocateTrainingWorkArea (Context, sizeof (ODT_WORK_AREA));
  }
  return (ODT_WORK_AREA *)Cache->OdtWorkArea;
}

/** The re-centring after a class: the Vrefs follow the termination, then timing and Vref. **/
STATIC UINT32
RecenterAfterClass (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                Class
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  MARGIN_RESULTS       *Results = &Outputs->MarginResults;
  UINT32               Status   = MEM_STATUS_SUCCESS;

  if (Outputs->DdrType == MEM_DDR4) {
    // The Vrefs come first because the timing centring below depends on them. The read Vref is set
    // to its starting point before it is centred.
    InitReadVref (Context, FALSE);
    Status = CenterParameter1D (Context, ChannelMask, MARGIN_WRITE_VREF, FALSE, 10, 0, FALSE);
    Status = CenterParameter1D (Context, ChannelMask, MARGIN_READ_VREF, FALSE, 10, 0, FALSE);
  } else if ((Outputs->DdrType == MEM_LPDDR3) && Outputs->HighRateOption) {
    Status = CenterWriteVref (Context);
  }
  // Read timing is redone for classes 10 and 12 to 15. Class 9 changes RTT_WR alone, which acts
  // during writes, so it gets the write side below; classes 11 and 16 get neither.
  if ((Class == 10) || (Class == 12) || (Class == 13) || (Class == 14) || (Class == 15)) {
    CenterReadTimingVref (Context, Results, ChannelMask, 0, 0, 15, 0);
    Status = CenterTimingOverVref (Context, Results, ChannelMask, 1, 0, 0, 0, 15, 0);
  }
  if ((Class >= 9) && (Class <= 15) && (Class != 11)) {
    TrainWriteTimingVref2D (Context);
    Status = CenterTimingOverVref (Context, Results, ChannelMask, 2, 0, 0, 0, 15, 0);
  }
  // Each step overwrites the status, so the caller sees the last one that ran.
  return Status;
}

// Searches the terminations of one DIMM, class by class. For each candidate it applies the values,
// re-centres Vref, measures, and drops the channels that meet their targets. It then picks a
// winner per channel, re-applies it and re-centres before the next class, which therefore builds
// on the earlier choices.
UINT32
OptimizeDimmOdtForPair (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                RankPairMask,
  IN UINT8                MeasureOnly,
  IN CONST UINT8          *GridClasses,
  IN UINT8                ClassCount
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  ODT_WORK_AREA        *Work    = GetOdtWorkArea (Context);
  BOOLEAN              Alt      = IsAlternate (Context);
  BOOLEAN              TwoDimm  = FALSE;
  UINT8                Pair     = (RankPairMask & 0x3) ? 0 : 1;
  UINT32               Status   = MEM_STATUS_SUCCESS;

  // Without memory for the search the present termination stays in place and training goes on.
  if (Work == NULL) {
    return MEM_STATUS_SUCCESS;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    // One two-DIMM channel among those selected switches the lists for all of them, because the
    // channels are searched with the same candidates.
    if ((ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel) && (Outputs->Channels[Channel].DimmCount == 2)) {
      TwoDimm = TRUE;
    }
  }
  for (UINT8 c = 0; c < ClassCount; c++) {
    OPT_SETTING   Settings[3];
    CONST UINT8   *Lists[3];
    UINT8         Lengths[3];
    UINT8         Caps[OPT_GRID_ROWS];
    UINT8         Recipes[2]    = { ODT_RECIPE_RX_ODT, ODT_RECIPE_TX_EQ_AND_DRIVE };
    UINT8         RecipeCount   = 2;
    UINT8         SettingCount  = BuildClassLists (Context, GridClasses[c], RankPairMask, TwoDimm, Settings, Lists, Lengths, Caps);
    UINT8         Candidates    = 1;
    UINT8         Searching     = 0;
    UINT8         Tried         = 0;

    if (SettingCount == 0) {
      return MEM_STATUS_FAILURE;
    }
    // RTT_WR does not affect reads, so class 9 leaves out the receive-termination recipe and
    // judges candidates on write margins alone.
    if (GridClasses[c] == 9) {
      Recipes[0]  = ODT_RECIPE_TX_EQ_AND_DRIVE;
      RecipeCount = 1;
    }
    for (UINT8 s = 0; s < SettingCount; s++) {
      // The product is held in a byte. The largest class gives 50, which fits; longer lists or a
      // fourth setting would need this checked again.
      Candidates = (UINT8)(Candidates * Lengths[s]);
    }
    // Combinations beyond the table size are not tried. As the first setting varies fastest, the
    // ones cut off hold the later values of the last setting.
    Candidates = MIN (Candidates, ODT_MAX_CANDIDATES);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if ((ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel) &&
          (Outputs->Channels[Channel].RankPresentMask & RankPairMask)) {
        // One bit per channel still looking for a good enough candidate. A bit is cleared once its
        // channel meets every target.
        Searching |= (UINT8)(1u << Channel);
      }
    }
    // The work area still holds the previous class or DIMM, so old margins and results must go
    // before new ones are compared.
    ZeroMem (Work->Grid, sizeof (Work->Grid));
    ZeroMem (Work->Candidates, sizeof (Work->Candidates));

    // The rows of the candidate grid: the margins of every recipe in order.
    UINT8         RowWeights[OPT_GRID_ROWS] = { 0, 0, 0, 0, 0 };
    UINT16        Targets[OPT_GRID_ROWS]    = { 0, 0, 0, 0, 0 };
    UINT8         RowCount = 0;
    for (UINT8 r = 0; r < RecipeCount; r++) {
      MARGIN_PARAM  M[OPT_MAX_MARGINS];
      UINT8         n = RecipeMargins (Context, Recipes[r], M);
      for (UINT8 m = 0; (m < n) && (RowCount < OPT_GRID_ROWS); m++) {
        // The first margin of each recipe is the Vref one and weighs 1; timing and receive enable
        // weigh 2. LPDDR3 with both recipes fills five rows, three for reads and two for writes.
        RowWeights[RowCount] = (m == 0) ? 1 : 2;
        Targets[RowCount]    = GetMarginLimit (Context, M[m], Alt ? 1 : 0);
        RowCount++;
      }
    }

    for (UINT8 k = 0; (k < Candidates) && (Searching != 0); k++) {
      ODT_CANDIDATE_RECORD  *Record = &Work->Candidates[k];
      UINT32                Index   = k;
      // Counts the grid columns in use, so that the selection does not look at candidates that
      // were not reached.
      Tried = (UINT8)(k + 1);
      CopyMem (Record->Recipes, Recipes, RecipeCount);
      Record->RecipeCount = RecipeCount;
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Searching & (1u << Channel))) {
          continue;
        }
        Index = k;
        for (UINT8 s = 0; s < SettingCount; s++) {
          // Mixed radix, the first setting fastest.
          Record->Dram[Channel][Pair][s].Setting = Settings[s];
          // For single-DIMM DDR4 class 15, candidate 4 gives RTT_WR index 4 % 3 = 1, which is
          // value 1. The index then becomes 4 / 3 = 1 and picks RTT_PARK value 4.
          Record->Dram[Channel][Pair][s].Value   = Lists[s][Index % Lengths[s]];
          Index /= Lengths[s];
        }
        // The recipes are skipped because this candidate has no results until it has been
        // measured.
        ApplySettingsForRank (Context, Channel, RankPairMask, Record, SettingCount, 1, 1);
      }
      // A new termination shifts the signal levels, so Vref has to follow before measuring;
      // otherwise a good candidate could score badly just for being off centre.
      if (Outputs->DdrType == MEM_DDR4) {
        InitReadVref (Context, FALSE);
        CenterParameter1D (Context, Searching, MARGIN_WRITE_VREF, FALSE, 10, 0, FALSE);
      } else if ((Outputs->DdrType == MEM_LPDDR3) && Outputs->HighRateOption) {
        CenterWriteVref (Context);
      }
      // Channels that have already met their targets are left out, so they are not swept again
      // with later candidates.
      Status = OptimizeOdtForRank (Context, Record, Searching, RankPairMask, Recipes, RecipeCount, Alt, MeasureOnly);
      if (Status != MEM_STATUS_SUCCESS) {
        return Status;
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Searching & (1u << Channel))) {
          continue;
        }
        BOOLEAN  Meets = TRUE;
        UINT8    Row   = 0;
        for (UINT8 r = 0; r < RecipeCount; r++) {
          MARGIN_PARAM  M[OPT_MAX_MARGINS];
          UINT8         n = RecipeMargins (Context, Recipes[r], M);
          // Row keeps counting across the recipes so that it lines up with Targets and RowWeights,
          // which were filled in the same nested order.
          for (UINT8 m = 0; (m < n) && (Row < OPT_GRID_ROWS); m++, Row++) {
            UINT16  Margin = Record->RecipeMargins[Channel][r][m];
            Work->Grid[Channel][Row][k] = Margin;
            Meets = (BOOLEAN)(Meets && (Margin >= Targets[Row]));
          }
        }
        if (Meets) {
          // Later columns of this channel keep their zero margins while the other channel
          // continues its search.
          Searching &= (UINT8)~(1u << Channel);
        }
      }
    }

    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(ChannelMask & (1u << Channel)) || !IsChannelPresent (Outputs, Channel) ||
          !(Outputs->Channels[Channel].RankPresentMask & RankPairMask) || (Tried == 0)) {
        continue;
      }
      SelectBestSetting (Context, &Work->Selection, &Work->Grid[Channel][0][0], ODT_MAX_CANDIDATES, Tried, RowWeights, Caps, 1, 1,
                         Targets, Alt ? 100 : 0, 0, 1);
      UINT16  Chosen = Work->Selection.ChosenPoint;
      // The hardware may hold a later candidate than the chosen one, so the choice is applied
      // again. With MeasureOnly set just the terminations are restored; otherwise the recipe
      // settings found under that candidate come back too.
      ApplySettingsForRank (Context, Channel, RankPairMask, &Work->Candidates[Chosen], SettingCount, 1, MeasureOnly);
      // For LPDDR3 class 9, candidate 0 is RTT_WR value 0, and that choice also sets bit 12 in the
      // channel's register, at 0x4028 for channel 0 and 0x4428 for channel 1. The bit is not
      // cleared here for other choices.
      if ((Outputs->DdrType == MEM_LPDDR3) && Outputs->HighRateOption && (Chosen == 0)) {
        UINT32  Offset = 0x4028 + 0x400u * Channel;
        McWrite32 (Context, Offset, McRead32 (Context, Offset) | BIT12);
      }
    }
    // Runs after both channels have their final choice, because it centres the whole channel mask
    // together.
    Status = RecenterAfterClass (Context, ChannelMask, GridClasses[c]);
  }
  return Status;
}

// Turns the memory type, DIMM population and mode into a list of one or two classes to search.
// Classes must have room for two entries. Class 9 is the default and also serves LPDDR3.
UINT8
GetDimmOdtGridClasses (
  IN  MEMORY_INIT_CONTEXT  *Context,
  OUT UINT8                *Classes,
  OUT UINT8                *MeasureOnly,
  OUT UINT8                *ChannelMask,
  OUT BOOLEAN              *ParkPass
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs    = &Context->Outputs;
  BOOLEAN              Alt         = IsAlternate (Context);
  BOOLEAN              TwoDimm     = FALSE;
  BOOLEAN              SingleOnly  = TRUE;
  BOOLEAN              BothSingle  = TRUE;
  UINT8                Count       = 1;

  *ChannelMask = 0;
  Classes[0]   = 9;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Outputs->TrainChannelMask & (1u << Channel)) || !IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    UINT8  Mask = Outputs->Channels[Channel].RankPresentMask;
    *ChannelMask |= (UINT8)(1u << Channel);
    TwoDimm      = (BOOLEAN)(TwoDimm || (Outputs->Channels[Channel].DimmCount == 2));
    // A mask of 1 or 4 is a single rank in one slot, and 5 is one rank in each of the two slots.
    // Both flags start TRUE and one differing channel clears them, so they describe all trained
    // channels together.
    SingleOnly   = (BOOLEAN)(SingleOnly && ((Mask == 1) || (Mask == 4)));
    BothSingle   = (BOOLEAN)(BothSingle && (Mask == 5));
  }
  *MeasureOnly = (UINT8)(Alt || TwoDimm);
  switch (Outputs->DdrType) {
    case MEM_DDR3:
      if (TwoDimm && Alt) {
        Classes[0] = 15;
      } else if (TwoDimm) {
        // The other DIMM's RTT_NOM is settled first, and RTT_WR is then searched with that value
        // in place. Normal-mode DDR4 uses the same order.
        Classes[0] = 11; Classes[1] = 9; Count = 2;
      }
      break;
    case MEM_DDR4:
      if (!TwoDimm) {
        // Alternate mode searches RTT_WR and RTT_PARK together once a channel has more than a
        // single rank; otherwise RTT_WR alone is enough.
        Classes[0] = (Alt && !SingleOnly) ? 15 : 9;
      } else if (Alt) {
        Classes[0] = BothSingle ? 16 : 15;
      } else {
        Classes[0] = 11; Classes[1] = 9; Count = 2;
      }
      break;
    default:
      break;
  }
  *ParkPass = (BOOLEAN)((Outputs->DdrType == MEM_DDR4) && TwoDimm && !BothSingle);
  return Count;
}

UINT32
OptimizeDimmOdt (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Classes[2] = { 9, 0 };
  UINT8                MeasureOnly;
  UINT8                ChannelMask;
  BOOLEAN              ParkPass;
  UINT8                Count  = GetDimmOdtGridClasses (Context, Classes, &MeasureOnly, &ChannelMask, &ParkPass);
  UINT32               Status = MEM_STATUS_SUCCESS;

  for (UINT8 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
    UINT8  Pair = (UINT8)(0x3u << (2 * Dimm));
    // A DIMM is searched only if one of its ranks is being trained and, below, if a selected
    // channel has it fitted. Slot 0 gives mask 0x3 and slot 1 gives 0xC.
    if (!(Pair & Outputs->TrainRankMask)) {
      continue;
    }
    BOOLEAN  Present = FALSE;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      Present = (BOOLEAN)(Present || ((ChannelMask & (1u << Channel)) && (Outputs->Channels[Channel].RankPresentMask & Pair)));
    }
    if (!Present) {
      continue;
    }
    Status = OptimizeDimmOdtForPair (Context, ChannelMask, Pair, MeasureOnly, Classes, Count);
    // An error ends the step at once, so the remaining DIMM and the park pass are not reached.
    if (Status != MEM_STATUS_SUCCESS) {
      return Status;
    }
  }
  // Class 15 covers RTT_PARK for the lower DIMM but not for the upper one, so the upper pair gets
  // its own class 14 search. It runs last, with the other terminations of both DIMMs already
  // chosen.
  if (ParkPass) {
    STATIC CONST UINT8  Park[1] = { 14 };
    Status = OptimizeDimmOdtForPair (Context, ChannelMask, 0xC, MeasureOnly, Park, 1);
  }
  return Status;
}
