// The viewer's archive and bundle reader on files of arbitrary content
// named as an export: listed, merged, summarised, its manifest and stored
// frames read, without a throw and with every output safe for a terminal.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "bundle.h"
#include "discovery.h"
#include "filter.h"
#include "logview_fuzz_support.h"
#include "merge.h"
#include "printer.h"
#include "scratch_file.h"
#include "summary.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzscratch::Make("archivefuzz", "bundle.zip");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzscratch::Write(data, size);

  logview::StringOutput out, json_out, summary_out, err;
  logview::Reporter report(&err);
  logview::BundleIndex bundles(&report);
  logview::CrashSymbolizer symbolizer({});
  logview::Filter filter;
  std::vector<logview::SourceRef> sources = logview::DiscoverSources({fuzzscratch::Path()}, &report);
  for (const logview::SourceRef& ref : sources) (void)bundles.FramesOf(ref);
  logview::PrintOptions text_options, json_options;
  json_options.format = logview::OutputFormat::kJson;
  logview::Printer text(&out, text_options), json(&json_out, json_options);
  logview::MergeSources(sources, filter, &text, &report, nullptr, &symbolizer, &bundles);
  logview::MergeSources(sources, filter, &json, &report, nullptr, &symbolizer, &bundles);
  logview::Summarize(sources, filter, &summary_out, &report, &symbolizer, &bundles);
  logviewfuzz::CheckTerminalSafe(out.text());
  logviewfuzz::CheckTerminalSafe(summary_out.text());
  logviewfuzz::CheckTerminalSafe(err.text());
  logviewfuzz::CheckJsonLines(json_out.text());
  return 0;
}
