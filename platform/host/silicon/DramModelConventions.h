/** @file  The DRAM model's conventions, every part's in one place (the firmware's algorithms fix
           only thresholds; these are the model's choices). Each part's header points here; a
           rule that changes changes here.

           "Draws" (DramModelDraw.h): one generator behind every draw (xorshift32 from the board's
           seed); each part draws on a stream of its own, the seed xor a constant, so draws added to
           one part never move another's.

           "The command path" (DramCommandModel.h): every command that reaches the pins is logged
           per rank, and the DRAM's mode-register state is kept per rank (DDR4 MR6 per device), so
           tests read the JEDEC sequence from what the DRAM saw rather than from register writes.

           "The eye model" (DramEyeModel.h):
           Conventions (the firmware's algorithms fix only thresholds; these are the model's):
           - Knob units are register steps. Read timing = RX strobe P (per-rank RX bits 9-14,
             as loaded) + data control 3 bits 6-11; read Vref = 2 x RX bits 26-31 (signed 6, as
             loaded: the field has half the offset's resolution, as the receivers count it) + data
             control 3 bits 24-30 (signed 7), in offset steps (the unit of the read-Vref margins
             and their limits). Write timing = TX data delay (per-
             rank TX bits 0-8, as loaded) + data control 3 bits 12-17; write Vref = the device's
             MR6 VrefDQ offset (DDR4: range 1 value - 13, range 2 value - 36, less the origin: the
             offset the device holds at the first engine test (or DramEyeTakeNominals) after a
             rank-wide MR6 reached its rank, i.e. the nominal the JEDEC initialisation computed,
             which a real board's eye centre sits near; 0 until then) or the channel's latched CPU
             field of 0x84 (bits 14-20 channel 0, 7-13 channel 1).
           - Per-rank delays act once loaded: a data control 0 write with bit 20 (RX) or 21 (TX)
             copies rank bits 22-23's registers of that byte (or of every byte for a broadcast)
             into the effective set. With strict loads off the registers act at once.
           - Read eyes hold the nominal strobe: a lane's read-timing centre lies close enough to 32
             (the RX strobe's nominal) that its eye passes there at its Vref origin's offset (the
             drawn Vref / 3); a narrow eye drawn farther out is moved in (the DRAM's DQ-to-strobe
             skew is bounded; the MPR reads before read training rely on it).
           - Eye: |dt| / HalfTiming + |dv| / HalfVref <= 1 passes. Outside it the lane sees
             4^k errors, k the distance in steps beyond the edge along the move (k = 1: four
             errors, ApproxLog 7), capped at 2^23 - 1. A test passes a lane only when both the
             read and the write eye pass; the counts add.
           - Test engine: 0x4800 bit 2 clears 0x4804's error bits, the counters 0x4300 + 4k and
             the flags 0x4340/0x4344/0x4348/0x434C (+0x400 per channel); bit 0 runs every channel
             whose 0x48A8 bit 11 is set over the ranks of 0x4930 (count 0x48E8 bits 56-58 + 1),
             adding to counters and flags (bytes 0-7, and 8 with ECC DIMMs), and sets the done bits 16-17 of 0x4804 1 us later
             (bits 0-1 for a channel with errors). Counter k counts byte n when 0x4360 + 4k is
             0x100 | n, the channel's lanes when it is 0. A failing byte flags all eight lanes.
           - Broadcasts: 0x3000 + 0x100c + r writes r of bytes 0-8 of channel c; 0x3600 + r
             writes r of every byte of both channels. 0x84 request bits 21-23 latch the field and
             set done bits 29-31; request bits read 0.
           - DDR3 and LPDDR3 boards (MidLevelReadOrigin, set on attach): the DQ lines end at the
             mid-level (SSTL), where the receiver-offset step balances the receivers (neither type
             trains read Vref before the MPR read timing), so the read eyes' Vref centres sit around
             the read Vref each lane holds at the first engine test after the model's reset: centre
             = that knob + the drawn centre / 3 (-2..2). Fixtures keep the drawn centres (their
             boards attach as DDR4).
           - DDR4 boards (Ddr4ReadOrigin, set on attach; fixtures turn it off): POD lines swing below
             the supply, the eye's middle is the termination divider's mid-level, which the DDR-IO
             initialisation computes and loads as the read Vref (the DIMM-ODT optimiser measures at
             it): centre = 2 x the RX field of a lane's first load + the drawn centre / 3.
           - Comp engine (switch CompEngine, on for the board): a write of 0x5F08 bit 8 sets each
             type's code from its target field of 0x3A14/0x3A18 (types 0 and 1 signed) as clamp
             (Base + Slope x field); the slew types 5-8 count delay stages (bits 0-3; bit 4 is the
             rate), their code falling as the stages grow: clamp (Base - Slope x (stages - 8)), the
             five-bit codes (types 5, 8) mid-range at 13..19; type 0 adds 16 while the range bit
             (0x3A14 bit 3) is set; the second drive code (0x3A00 bits 9-14) is the first + 1, the
             second termination code (0x3A04 bits 26-31) the first + 2. Off (fixtures that script
             codes), the code registers keep what tests put there.

           "The command eye" (DramModelCommand.h):
           Conventions (DDR3/DDR4; LPDDR3 command/address timing belongs to the CA-training model, so
           the command eye is off on LPDDR3 boards and while that model is enabled):
           - Clock of rank r: bits 7r..7r+6 of 0x180C + 0x100c (0x390C writes both channels).
             Groups: 1 = 0x1408, 2 = 0x1A08, 3 = 0x1208 (bits 0-6 each), control of rank r = 0x1C18
             bits 7r..7r+6 (+0x100c). A group register not written since the model's reset is
             aligned with the clock (its reset alignment), so boards that never train commands see
             no command failure.
           - Phase of a group = (group delay - clock) mod 128, taken in -64..63. Command Vref =
             the CPU Vref generator's command field (0x84 bits 0-6; on DDR4 channel 1 bits 7-13).
             Each group passes inside the diamond |phase - Centre| / HalfTiming + |Vref -
             CentreVref| / HalfVref <= 1; the rank's commands reach it when every group passes.
             Outside, the steps beyond the farthest edge give the errors as the data eyes do.
           - A DIMM's two ranks (2s, 2s+1) sample their control within a step of each other: the
             odd rank's control centre is the even rank's + its own draw / 3 (-1..1), as the
             chip selects of one DIMM run side by side to its connector.
           - The DRAM's data follow the clock edge that captures its commands: the edge nearest
             the rank's chip select, Edge = control - phase (control vs clock, -64..63), in clock
             steps and not wrapped into the field (a control register never written counts as
             sitting at the reference clock). Once the clock register of a channel has been
             written, its first written fields are the reference and the edges then the
             reference edges; a rank's edge moved from its reference moves the rank's write eye
             and its read strobe's arrival by as many steps (read eyes are relative to receive
             enable and do not move). So a clock moved below 0 with its commands still in their
             eye is an earlier clock (the field wraps, the edge does not), while a chip select
             wrapped past its field's end is taken a whole clock off.
           - MPR reads (0x4194 + 0x400c bit 31 while the engine runs, bytes in read-training
             mode: data control 0 bit 0, data control 2 bits 5-6): the per-bit model answers; a
             rank whose commands miss returns nothing, so the feedback (0x60) reads 0. MprLateClock
             (off by default) makes the reads of clocks from that value on arrive later: they fail
             while the byte's read-timing offset (data control 3 bits 6-11) is below 0.

           "Receive enable and the receivers" (DramModelReceiveEnable.h):
           Conventions:
           - Receive-enable position of a rank's byte, in ticks (64 per clock):
             P = 64 x (round trip - IO latency) + the receive-enable delay, from the channel's
             0x4020 (rank bits 8r..8r+6) and 0x4024 (bits 4r..4r+3) and the loaded RX word's
             bits 0-8 (as the eye model loads it), + 4 x the byte's receive-enable offset (data
             control 3 bits 0-5, signed; 4 ticks per step as the receive-enable margin moves
             the delay, the two sharing one margin slot).
           - The read strobe of a lane first rises at Arrival = 64 x (31 + 2 x CL) + Offset, CL
             from the channel's 0x4070 bits 16-20, two clocks earlier on DDR4 with CL 14 or more
             (above 1866 MT/s, where the training's coarse window starts at 0), and two clocks
             earlier per command clock less than 3N held (0x401C bits 2-3: N - 1, 3 meaning 1N;
             the training runs at 3N, the late timing step drops to 1N or 2N; on an LPDDR3
             channel, type code 2 in bits 0-1, the field at 3 is the training's hold); it is low before
             that (idle and preamble) and
             high for HighWidth ticks of each of the burst's four clocks, low after the burst.
           - Strobe feedback: an engine run on a channel whose byte has data control 0 bit 2 set
             writes that byte's 0x60 with 63 when the strobe is high at P of the first rank of
             the channel's rank list, else 0 (a stuck-high byte always reads 63).
           - Read gate: once a rank's round trip in 0x4020 is non-zero, a test of that rank sees
             read errors 4^k when P is k 4-tick steps beyond GateHalf of Arrival - 64 (the middle
             of the preamble); a zero round trip (reset) gates nothing.
           - Receivers: comparator k (0-7 the data bits, 8 the strobe comparator) of a byte reads 1
             at offset code p while p <= Switch[k] + floor ((V - Vc) / 4), V = 2 x RX Vref field
             (bits 26-31, signed, of the sampled rank's loaded word) + data control 3 bits 24-30;
             codes come from the rank's per-bit read Vref register (+0x50 + 4r, nibble k) and, for
             comparator 8, data control 2 bits 9-12. A data control 0 write with bit 3 set samples
             every comparator of that byte into 0x60 bits 0-8 (rank from bits 22-23).
           - Aliasing: a DIMM with RealRows set holds fewer rows than its SPD says; an engine run
             whose sequence reads back (0x48A8 bits 28-31 non-zero) and whose row wrap (0x48E8
             bits 24-41) reaches RealRows on a rank of that DIMM sees the rows alias: 64 errors
             on the channel. The board's memory is host memory, so engine writes (a scrub) land
             nowhere but in the verdict.

           "Write leveling" (DramModelLeveling.h):
           Conventions (off by default: the switch Enabled; off, the write eye reads the TX data
           delay as the eye model's part says and nothing here acts):
           - Per lane a drawn Phase (0..127: the clock's rising edge in strobe ticks within one
             clock), Cycles (whole clocks 0..3: the
             DIMM's 0..2, shared by its two ranks as DDR3 fly-by routes one clock past both, plus
             0 or 1 per byte) and HighTicks (64: the clock's high time). The
             aligned strobe is Target = 128 Cycles + Phase + 64, plus the rank's clock delay on
             DDR3/DDR4 (0x180C + 0x100 c, 7 bits per rank: once written through the register, the
             command model's edge move from its reference, the first fields written, i.e. the
             DDR-IO initialisation's nominal; before any such write the field read as -64..63 so
             that a small move below 0 stays small; switch ClockPerRank), since the data move with
             the clock. The samples see the clock delay too.
           - A lane with Cycles 0 has Phase 8 or more: the write latency keeps every edge clear of
             field 0's zero by more than the early clock move (a few ticks); the whole-clock search
             cannot place an edge below that zero (its strobe would sit below the lowest delay).
           - The effective strobe is the loaded TX strobe (bits 9-17) + 128 x the rank's write-
             cycle field (0x4278 + 0x400 c, bits 2r..2r+1).
           - Leveling mode: a rank is in it while its MR1 bit 7 is set (DDR3/DDR4, as the DRAM saw
             it) or its MR2 bit 7 (LPDDR3). A data control 0 write that loads the TX words of such
             a rank (bit 21, rank bits 22-23), on a byte whose data control 2 has bit 5 set (the
             feedback path), sets the byte's feedback 0x60 to 0x1FF when the loaded strobe samples
             the clock high ((strobe - Phase) mod 128 < HighTicks), else to 0.
           - Writes: with Enabled the write eye's timing knob is TX data + 128 x field - (Target +
             32) + data control 3 bits 12-17, so trained delays put the knob at the data control
             3 offset; an effective strobe more than 32 ticks from Target fails every write.
           - The write eye sits where the leveled data land, give or take the board's skew: with
             Enabled the lane's write eye (DramEyeLane) is centred at the drawn centre less
             kDramLeveledWriteOrigin (16, the middle of the drawn 8..24), -8..8 steps from the data
             that leveling aligned.

           "The per-bit view and MPR reads" (DramModelPerBit.h):
           Conventions of this part:
           - Off by default (DramPerBit ().Enabled false): the byte eyes, the engine's counts and its
             all-eight-lanes flags stay exactly as the eye model's part says, whatever the per-bit registers
             hold. DramPerBitDraw () switches it on and draws, from the model's seed, per lane and
             bit a read timing skew, a write timing skew and a read Vref skew (each -2..2 steps), and
             per lane a read and a write tilt (-2..2): the eye's timing centre moves by
             tilt x (Vref - CentreVref) / 8 steps. On, each bit has its own diamond (the byte's half
             widths, centres moved by the skews and the tilt), the byte's count is the sum of its
             bits' counts and a lane flag is set for each failing bit only.
           - Per-bit registers (per rank: read deskew +0x10, write deskew +0x30, read bit Vref +0x50,
             eight 4-bit codes, bit k in nibble k) act once loaded with the rank's RX (read codes) or
             TX (write codes) delays, 8 = no move; their reset value is 0x88888888. A bit's read
             timing = byte read timing - (code - 8), its write timing = byte write timing + (code - 8)
             and its read Vref = byte read Vref + (code - 8).
           - Wide-eye shift: data control 2 bit 30 adds 8 to the byte's read timing (so lowering the
             strobes by 8 with the bit set leaves the eye where it was), per-bit view on or off. The
             write form (bit 29) is not modelled: that bit also marks rates below 1600 MT/s, and a
             write shift is simply 8 steps more TX delay that the centring after it takes back.
           - MPR reads: a test start (0x4800 bit 0) on a channel whose 0x4194 bit 31 is set writes
             each byte's training feedback (0x60) = 1 when the DRAM returns its pattern and the byte's
             read eye passes at the current knobs (every bit with the per-bit view on), else 0. The
             DRAM returns its pattern when the DDR-IO is in read-training mode (data control 0 bits 0
             and 24, or 30 on LPDDR3, data control 2 bits 5-6) and, on DDR3/DDR4, the first rank of
             the engine's rank list has MR3 bit 2 (MPR) set; DDR4 also needs 0x4C28 bit 6 and the
             pattern register 0x4980 + 8 x channel = 0x7654321076543240. A write that the read path
             would need never happens, so the write eye plays no part.

           "The electrical settings" (DramModelElectrical.h):
           Conventions (values read from the registers as the DDR-IO holds them):
           - Drive, slew and termination act at the global comp code plus the byte's offset (the
             absolute code), so moving the code against the offsets (comp re-centring) changes no eye.
           - Write eye: TX drive = the drive code (0x3A00 bits 0-5) + data offset comp (0x68) bits
             0-5, signed; TX slew = the slew code (0x3A00 bits 20-24) + 0x68 bits 27-31, signed, and
             data control 2 (0x70) bit 31 (slew off) counts as offset 0; TX equalisation = loaded per-rank TX bits 20-23 when bits 24-25 are set (off:
             no effect), optimum drawn in 6..9, peak +2, one step less per code away, at most 3
             steps less (no reference: the initialisation's 15 is the strongest code, not a
             nominal; the sweeps search 5..10, where the floor never acts).
           - Read eye: RX ODT = the termination code (0x3A04 bits 0-5) + 0x68 bits 12-16, signed; RX equalisation = the loaded
             per-rank RX code (bits 15-19) as its value 0..16, reset 0; RX tuning A = data control 1
             (0x6C) bits 10-13, reset 0; RX tuning B = data control 2 (0x70) bits 26-28, reset 0.
           - DRAM side (DDR3/DDR4, from the mode registers the DRAM holds: the command model's pin
             values, un-mirrored on the odd rank of a mirrored DIMM): RTT_WR (MR2), RTT_NOM (MR1, DDR3
             codes as their table index 0..5) and RTT_PARK (MR5) act on the write eye, the output
             driver (MR1 bits 1-2 on DDR4, bits 1 and 5 on DDR3, as a field 0..3) on the read eye.
             LPDDR3: MR11 bits 0-1 (ODT, write eye) and MR3 bits 0-3 (driver, read eye).
             Their reference is the value the rank holds at the first engine test (0x4800 bit 0)
             or DramEyeTakeNominals after a mode-register write reached it (what the JEDEC
             initialisation programmed; before it they change nothing); the change is clamped to
             -3..+2 steps.
           - DDR-IO settings but TX equalisation: the reference is the value the lanes hold at
             the first engine test (0x4800 bit 0) after the model's reset, or at
             DramEyeTakeNominals: what the DDR-IO initialisation programmed, the board's nominal
             (0 on a register file nobody programmed); per rank for RX equalisation. The drawn
             optimum is an offset from it, made absolute (and clamped to the field) then, so
             Optimum reads absolute from then on.
           - Optima lie within 2 of their reference, so an eye never grows beyond the margin
             searches' limits. The draws use their own generator seeded
             from the model's seed: the drawn eyes are those of the seed as before.

           "The turnarounds" (DramModelTurnaround.h):
           Conventions (the model's own):
           - Needs: once armed, the first value a register receives (the controller's conservative
             SPD-derived programming) less a slack of 0..2 drawn per channel and field from the
             seed; tests may set needs directly. Unarmed (the default) nothing is enforced: a POST
             programs the turnarounds more than once (a restart, a second frequency), so "the
             first value" is only meaningful where a test arms the model before it programs them.
             On a whole POST a test takes them instead with DramTurnaroundTakeNeeds at the
             turnaround step's checkpoint: the registers' values then (this POST's conservative
             programming, after every restart) less the slack, latched.
           - Field order as the channel record's turnaround copy: per register (read-read,
             read-write, write-read, write-write) same rank (write-read 7 bits), same rank short,
             different rank, different DIMM.
           - Traffic: each programmed sub-sequence word (count from 0x48A8 bits 28-30 + 1, words
             at 0x4808 + 40 x channel) is read-only (type bits 22-23 = 0), write-only (1), writes
             followed by reads (2) or reads followed by writes (3); it crosses the read-read,
             write-write, write-read or read-write fields. Same-rank (and, on DDR4, short) fields
             are always crossed; a rank list with two back-to-back ranks of one DIMM crosses the
             different-rank field, of two DIMMs the different-DIMM field (the list wraps).
           - A field d steps below its need adds 4^d errors to every byte of the channel; a byte
             outside its FIFO window adds 4^d errors for d steps outside.

           "LPDDR3 CA training" (DramModelCaFeedback.h):
           Conventions (off by default: the switch Enabled):
           - A channel carries two devices g (bytes DeviceBytes[g], default 0x0F and 0xF0), each
             on its own clock (0x180C + 0x100 c, bits 7g..7g+6) and CA group (0x1A08 + 0x100 c,
             low half for device 0, high half for device 1), with a drawn flight skew Skew[g]
             (-2..2). A device samples CA and CS at Delay - Clock[g] + Skew[g]; the command eye of
             device g is Command[g].Centre +- Command[g].Half, the chip-select eye of rank r
             (0x1C18 + 0x100 c, 7 bits per rank) Control[r].Centre +- Control[r].Half; centres
             -3..3, half-widths 30..34 (every window of a channel pair overlaps the others by 49
             steps or more, so the coarse grid of 16 finds three values that pass everywhere).
           - A CA cycle is an engine start (0x4800 bit 0) while 0x4D98 is 2: for each channel
             whose 0x48A8 has bits 11 and 12 set and one rank in CA training mode, every byte
             whose data control 2 has bits 5 and 6 set gets feedback (0x60): the CA bits of the
             reflected entry when both eyes pass, 0x07 when only the chip select does, 0 when it
             does not. The data test does not run.
           - The reflected entry is the first pattern entry (0x41C8 queue of the channel) whose
             chip-select bits (high word bits 0-3, active low) select the rank, or the second when
             seed 1 (0x41A4 + 0x400 c) has bit 22 set. Its command word w and address a are
             rebuilt from the split fields; CA bit i = 2k + e (k = 0..3, e = 0 for w, 1 for a) is
             bit k of that word, and lands on DQ bit BitMap[byte][i] of each byte; the bits of
             StuckHigh[byte] (none drawn) read 1 on top.
           - With Enabled, a data test on a lane whose device misses its command or chip-select eye
             fails with the capped error count. **/
#pragma once
