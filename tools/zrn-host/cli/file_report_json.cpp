// inspect's and repair's reports as JSON.
#include "tools/zrn-host/cli/file_report_json.h"

#include "tools/zrn-host/cli/report_format.h"

// A four-byte tag as the text shows it: what is not printable ASCII as '?'.
static std::string tag_text(const char tag[4]) {
  std::string text;
  // A byte of 0x80 or above becomes '?' whether char is signed (it is negative and fails the first
  // test) or unsigned (it fails the second), so the text is always four ASCII characters: 'd',
  // 'a', 't', 0 gives "dat?".
  for (int i = 0; i < 4; i++) text += tag[i] >= 0x20 && tag[i] < 0x7F ? tag[i] : '?';
  return text;
}

void inspect_json(const char* path, const WavFile& w, const WavRepairPlan& plan) {
  ReportJson& j = report_json();
  j["file"] = path;
  j["being_recorded"] = w.in_use;
  // Returns before the plan is read, so "repairable" and "header" are set here to keep both keys
  // present on either path.
  if (w.in_use) {
    j["summary"] = "being recorded: another program holds it open for writing";
    j["repairable"] = false;
    j["header"] = "unchecked";
    return;
  }
  j["file_bytes"] = w.check.file_bytes;
  // Looked up by path at this point, not taken from `w`; a time that is not available leaves its
  // key out.
  FileTimes t = file_times(path);
  if (t.has_modified) j["modified_utc"] = utc_text(t.modified_ms);
  if (t.has_birth) j["born_utc"] = utc_text(t.birth_ms);
  j["kind"] = wav_kind_name(w.kind);
  j["summary"] = w.summary;
  if (w.has_fields) {
    const WavHeader& h = w.fields;
    j["riff"] = tag_text(h.riff);
    j["riff_size"] = h.riff_size;
    j["wave"] = tag_text(h.wave);
    j["fmt"] = tag_text(h.fmt);
    j["fmt_size"] = h.fmt_size;
    j["format"] = h.format;
    j["channels"] = h.channels;
    j["sample_rate"] = h.sample_rate;
    j["byte_rate"] = h.byte_rate;
    j["block_align"] = h.block_align;
    j["bits"] = h.bits;
    j["data"] = tag_text(h.data);
    j["data_size"] = h.data_size;
  }
  // Set first, so that a file without chunks still reports an empty list.
  j["chunks"] = ReportJson::array();
  for (const RiffChunk& c : w.chunks)
    j["chunks"].push_back({{"id", tag_text(c.id)}, {"size", c.size}, {"offset", c.offset}});
  j["problems"] = w.problems;
  j["repairable"] = plan.mend;
  if (!plan.mend) j["repair_refusal"] = plan.refusal;
  j["header"] = wav_header_word(w);
}

void repair_json(const char* path, const char* outcome, const WavFile& w, const WavRepairPlan& p) {
  ReportJson& j = report_json();
  j["file"] = path;
  j["repair"] = outcome;
  // cmd_repair turns refusals away before reporting, so no mend here means nothing to do.
  if (!p.mend) {
    j["summary"] = w.summary;
    return;
  }
  // A dry run gives the same keys, with "after" only planned; "repair" alone tells the two apart.
  j["riff_size"] = {{"before", p.before.riff_size}, {"after", p.riff_size}};
  j["data_size"] = {{"before", p.before.data_size}, {"after", p.data_size}};
  j["file_bytes"] = {{"before", w.check.file_bytes}, {"after", p.file_bytes}};
  j["cut_bytes"] = p.cut_bytes;
  j["frames"] = p.frames;
}
