#!/bin/sh
# The line's targets, each judged from the figures of one run of
# bench/compare.sh (the summary it collects: "ratio", "p999", "stall",
# "instr", "instr_base", "archive_peak_mb" and "ring" lines). Prints a markdown
# table with pass or FAIL per target; a figure the run did not produce
# reads "not measured".
#
# Usage: bench/targets.sh SUMMARY
set -eu
summary=${1:?usage: bench/targets.sh SUMMARY}
awk '
  $1 == "ratio" { ratio[$2 " " $3] = $4; low[$2 " " $3] = $5; high[$2 " " $3] = $6 }
  $1 == "p999" { p999[$2 " " $3] = $4 }
  $1 == "stall" { stall[$2 " " $3] = $4; stall_low[$2 " " $3] = $5; stall_high[$2 " " $3] = $6 }
  $1 == "instr" && $3 != "n/a" { instr[$2] = $3 }
  $1 == "instr_base" && $3 != "n/a" { instr_base[$2] = $3 }
  $1 == "archive_peak_mb" { archive = $2 }
  $1 == "ring" { ring[$2 " " $3 " " $4] = $5 }
  function row(target, needed, got, ok) {
    if (got == "") { got = "not measured"; status = "not measured"; ++missing }
    else if (ok) { status = "pass"; ++passed }
    else { status = "FAIL"; ++failed }
    printf "| %s | %s | %s | %s |\n", target, needed, got, status
  }
  # At least need x the bare write(2), by the median over the rounds.
  function ratio_row(variant, title, threads, need,   k) {
    k = variant " " threads
    if (!(k in ratio)) return row(title ", " threads " thread" (threads == 1 ? "" : "s"), ">= " need " x", "", 0)
    row(title ", " threads " thread" (threads == 1 ? "" : "s"), ">= " need " x",
        sprintf("%.3f x (rounds %.3f-%.3f)", ratio[k], low[k], high[k]), ratio[k] >= need)
  }
  function tail_row(variant, title, threads,   k, w) {
    k = variant " " threads; w = "write " threads
    if (!(k in p999) || !(w in p999)) return row(title " p99.9 per call, " threads " threads", "<= the bare write(2)", "", 0)
    row(title " p99.9 per call, " threads " threads", "<= the bare write(2)",
        sprintf("%.1f us against %.1f us", p999[k], p999[w]), p999[k] <= p999[w])
  }
  function stall_row(threads,   k) {
    k = "old " threads
    if (!(k in stall)) return row("worst call across a 10 MB rotation, 1,000 old files, " threads " thread" (threads == 1 ? "" : "s"), "<= 1 ms", "", 0)
    row("worst call across a 10 MB rotation, 1,000 old files, " threads " thread" (threads == 1 ? "" : "s"),
        "<= 1 ms", sprintf("%.3f ms (rounds %.3f-%.3f)", stall[k], stall_low[k], stall_high[k]), stall[k] <= 1)
  }
  # One of the ring'"'"'s costs: got (a key of ring) against a bound.
  function ring_row(title, threads, got_key, bound, bound_text,   k) {
    title = title ", " threads " thread" (threads == 1 ? "" : "s")
    if (!(got_key in ring) || bound == "") return row(title, bound_text, "", 0)
    row(title, bound_text, ring[got_key] " (bound " bound ")", ring[got_key] <= bound)
  }
  END {
    print "| target | needed | this run | status |"
    print "|---|---|---|---|"
    ratio_row("print", "`vostelLogPrint`", 1, 0.92)
    for (i = 2; i <= 16; i *= 2) ratio_row("print", "`vostelLogPrint`", i, 0.95)
    ratio_row("logwrite", "`vostelLogWrite`", 1, 0.88)
    for (i = 2; i <= 16; i *= 2) ratio_row("logwrite", "`vostelLogWrite`", i, 0.92)
    tail_row("print", "`vostelLogPrint`", 4)
    tail_row("print", "`vostelLogPrint`", 16)
    tail_row("logwrite", "`vostelLogWrite`", 4)
    tail_row("logwrite", "`vostelLogWrite`", 16)
    stall_row(1)
    stall_row(4)
    row("`vostelLogPrint`, instructions per line", "<= 1,100", ("print" in instr) ? instr["print"] : "",
        instr["print"] <= 1100)
    if (("loggerd" in instr) && ("loggerd" in instr_base))
      # The same library counts a few instructions apart from run to run
      # (the digits of the pid and thread id in each datagram): within 1 %.
      row("loggerd road, instructions per line", "<= the baseline tree (+1 %)",
          instr["loggerd"] " against " instr_base["loggerd"], instr["loggerd"] <= instr_base["loggerd"] * 1.01)
    else
      row("loggerd road, instructions per line", "<= the baseline tree (+1 %)", "", 0)
    row("archiver, peak memory for a 100 MB day", "<= 4 MB", (archive != "") ? sprintf("%.2f MB", archive) : "",
        archive <= 4)
    for (t = 1; t <= 4; t *= 4) {
      b = ("base below " t) in ring ? ring["base below " t] + 5 : ""
      ring_row("ring off, a line below the gate, instructions", t, "off below " t, b,
               "<= before the ring + 5")
      ring_row("ring on, a line below the gate, instructions", t, "on below " t, 700, "<= 700")
      b = ("off above " t) in ring ? ring["off above " t] + 150 : ""
      ring_row("ring on, a line above the gate, instructions", t, "on above " t, b,
               "<= ring off + 150")
    }
    printf "\n%d passed, %d failed, %d not measured.\n", passed, failed, missing
  }
' "$summary"
