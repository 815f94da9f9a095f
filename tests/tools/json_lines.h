// Standard error of a --json run, read back: every line there is one JSON
// object with an "event" (start, progress, stdin, loss, error, interrupted).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_run.h"

namespace tool_run {

// Each line as JSON; a line that is not a JSON object comes back as null.
inline std::vector<nlohmann::json> json_lines(const std::string& err) {
  std::vector<nlohmann::json> lines;
  for (const std::string& line : lines_of(err)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    lines.push_back(j.is_object() ? j : nlohmann::json());
  }
  return lines;
}

// The messages of the error, loss and warning lines, in order: what a text
// run says as "zrn-host: MESSAGE" (tool_run::said).
inline std::vector<std::string> said_json(const std::string& err) {
  std::vector<std::string> messages;
  for (const nlohmann::json& j : json_lines(err))
    if (j.is_object() && (j.value("event", "") == "error" || j.value("event", "") == "loss" ||
                          j.value("event", "") == "warning"))
      messages.push_back(j.value("message", ""));
  return messages;
}

// True when every line of `err` is a JSON object with an "event".
inline ::testing::AssertionResult all_json_lines(const std::string& err) {
  for (const nlohmann::json& j : json_lines(err))
    if (!j.is_object() || !j.contains("event"))
      return ::testing::AssertionFailure() << "a line that is not a JSON event in:\n" << err;
  return ::testing::AssertionSuccess();
}

}  // namespace tool_run
