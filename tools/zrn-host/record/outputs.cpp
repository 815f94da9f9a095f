// Output names, and what is checked before any file is created.
#include "tools/zrn-host/record/outputs.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "tools/zrn-host/filter_facts.h"
#include "tools/zrn-host/os/os.h"

std::string output_name(const std::string& out, uint32_t driver, uint32_t drivers, uint32_t part,
                        uint32_t parts) {
  if (drivers <= 1 && parts <= 1) return out;
  std::filesystem::path p(out);
  std::string name = (p.parent_path() / p.stem()).string();
  if (drivers > 1) name += "-" + std::to_string(driver + 1);
  if (parts > 1) {
    std::string number = std::to_string(part + 1);
    size_t width = std::to_string(parts).size() < 3 ? 3 : std::to_string(parts).size();
    name += "." + std::string(width > number.size() ? width - number.size() : 0, '0') + number;
  }
  return name + p.extension().string();
}

std::string joined_output_name(const RecordOptions* o, uint32_t driver) {
  return output_name(o->out, driver, o->drivers, 0, 1);
}

std::vector<std::string> other_part_files(const RecordOptions* o, uint32_t parts,
                                          const std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  if (parts <= 1) return found;
  fs::path out(o->out);
  fs::path folder = out.parent_path();
  std::vector<std::string> stems;
  for (uint32_t i = 0; i < o->drivers; i++)
    stems.push_back(out.stem().string() + (o->drivers > 1 ? "-" + std::to_string(i + 1) : "") +
                    ".");
  std::string ext = out.extension().string();
  std::unordered_set<std::string> ours(names.begin(), names.end());
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (const std::string& stem : stems) {
      if (name.size() < stem.size() + 3 + ext.size() || name.compare(0, stem.size(), stem) != 0 ||
          name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        continue;
      size_t digits = name.size() - stem.size() - ext.size();
      std::string number = name.substr(stem.size(), digits);
      if (digits < 3 || number.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string shown = folder.empty() ? name : (folder / name).string();
      if (!ours.count(shown)) found.push_back(shown);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

static bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return !b.empty() && std::filesystem::equivalent(a, b, ec);
}

static bool refuse(std::string* why, const std::string& line) {
  *why = line;
  return false;
}

bool check_outputs(const RecordOptions* o, const std::vector<std::string>& names,
                   const std::vector<GuardedFile>& guarded, std::vector<FileIdentity>* seen,
                   std::string* why) {
  const std::string* overwritten = nullptr;  // the first existing file --force records over
  seen->clear();
  // A name that ends in a folder (a separator, "." or "..") names no file;
  // numbered, it would become hidden files such as 'DIR/.001' in that folder.
  std::filesystem::path out(o->out);
  if (!out.has_filename() || out.filename() == "." || out.filename() == "..")
    return refuse(why, "output '" + o->out + "' names a folder, not a file");
  for (const std::string& name : names) {
    seen->push_back(file_identity(name));
    if (name.size() > FILTER_NAME_BYTES)
      return refuse(why, "output name '" + name + "' is longer than the filter's " +
                             std::to_string(FILTER_NAME_BYTES) + " bytes");
    std::filesystem::path folder = std::filesystem::path(name).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
      return refuse(why,
                    "cannot write '" + name + "': folder '" + folder.string() + "' does not exist");
    for (const GuardedFile& g : guarded)
      if (same_file(name, g.path))
        return refuse(why,
                      "output '" + name + "' is " + g.what + " itself; refused even with --force");
    // The tool counts what each file lost from its length, which a device
    // or a pipe does not have; and the filter rewrites the header at its
    // start, which a pipe cannot take.
    std::string special = special_file_kind(name);
    if (!special.empty())
      return refuse(why, "output '" + name + "' is " + special +
                             "; only a regular file can be recorded into (its length is what "
                             "shows a loss); refused even with --force");
    std::filesystem::file_status status = std::filesystem::symlink_status(name, ec);
    if (!std::filesystem::exists(status) || std::filesystem::is_directory(status)) continue;
    if (!o->force)
      return refuse(why, "output '" + name + "' already exists; give --force to overwrite it");
    if (!overwritten) overwritten = &name;
  }
  if (!overwritten) return true;
  // An open that empties one file and then fails on the next would lose the
  // first: with --force, every name that is bound to fail is refused first.
  for (const std::string& other : names) {
    std::string cause = file_identity(other).exists ? why_not_writable(other) : "";
    if (cause.empty()) continue;
    if (other == *overwritten)
      return refuse(why, "cannot record over '" + other + "': " + cause + "; nothing was opened");
    return refuse(why, "cannot record over '" + *overwritten + "': '" + other + "': " + cause +
                           "; nothing was opened");
  }
  return true;
}

std::string open_refusal(const std::string& name, const char* filter_error) {
  std::string line = "the filter refused to open '" + name + "': ";
  line += filter_error && *filter_error ? filter_error : "no reason given";
  std::string why = why_not_writable(name);
  if (!why.empty()) line += ": " + why;
  return line;
}

bool claim_output(const std::string& name, const FileIdentity& seen, OutputClaim* claim,
                  std::string* why) {
  *claim = OutputClaim{};
  FileIdentity now = file_identity(name);
  if (seen.exists && now.exists) {
    // What --force (or a folder left to fail at the open) was given for at
    // the start, and nothing else: the same file, or the same link.
    if (same_identity(seen, now)) return true;
    *why = "'" + name + "' was replaced after the recording started; it is left as it is";
    return false;
  }
  std::string failed = create_new_file(name, &claim->made);
  if (failed.empty()) {
    claim->created = true;
    return true;
  }
  // A name nothing holds that cannot be created (a folder not writable, a
  // full disk) is left to the filter's open, which fails and says why.
  if (failed != "exists") return true;
  *why = "'" + name + "' appeared after the recording started; it is left as it is";
  return false;
}

void unclaim_output(const std::string& name, const OutputClaim& claim) {
  if (!claim.created || !same_identity(file_identity(name), claim.made)) return;
  std::error_code ec;
  std::filesystem::remove(name, ec);
}
