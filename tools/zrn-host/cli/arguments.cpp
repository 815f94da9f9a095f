// The one walk over a command's arguments, and the one FILE of inspect and
// repair.
#include "tools/zrn-host/cli/arguments.h"

#include <string.h>

#include <string>

#include "tools/zrn-host/cli/commands.h"
#include "tools/zrn-host/cli/diagnostics.h"

// The flag of every command that `arg`, written whole, names; null for none.
static bool CliFlags::*every_command_flag(const char* arg) {
  if (!strcmp(arg, "--json")) return &CliFlags::json;
  if (!strcmp(arg, "--quiet")) return &CliFlags::quiet;
  if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) return &CliFlags::help;
  return nullptr;
}

static const CliOption* find_option(const CliSyntax* s, const std::string& name) {
  for (size_t i = 0; s && i < s->option_count; i++)
    if (name == s->options[i].name) return &s->options[i];
  return nullptr;
}

// Walks `argv` as cli_parse says. With `into` null nothing is taken and
// nothing is printed: the walk only reads the flags, and goes on past what
// the parse would refuse.
static bool walk(const CliSyntax* s, int argc, char** argv, void* into, CliFlags* flags) {
  bool options = true;
  for (int i = 0; i < argc; i++) {
    const char* arg = argv[i];
    if (options && !strcmp(arg, "--")) {
      options = false;
      continue;
    }
    bool is_option = options && ((!strncmp(arg, "--", 2) && arg[2]) || !strcmp(arg, "-h"));
    if (!is_option) {
      if (into && !s->operand(into, arg)) return false;
      continue;
    }
    if (bool CliFlags::*flag = every_command_flag(arg)) {
      flags->*flag = true;
      continue;
    }
    // Both "--rate 8000" and "--rate=8000".
    std::string name = arg;
    size_t eq = name.find('=');
    if (eq != std::string::npos) name.resize(eq);
    const CliOption* k = find_option(s, name);
    if (k && !k->value && eq == std::string::npos) {
      if (into && !k->apply(into, nullptr, arg)) return false;
      continue;
    }
    // An unknown option takes no value, so that the flags after it count:
    // which of the next arguments it meant as its value cannot be known. A
    // flag given a value ("--force=1") is as unknown as a name never seen.
    if (!k || !k->value) {
      if (!into) continue;
      if (s->refuse) return s->refuse(arg);
      return tool_refuse("unknown option '%s' for %s", name.c_str(), s->command);
    }
    const char* value = nullptr;
    if (eq != std::string::npos) {
      value = arg + eq + 1;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      if (!into) return true;
      if (s->refuse) return s->refuse(arg);
      return tool_refuse("%s needs a value", arg);
    }
    if (into && !k->apply(into, value, arg)) return false;
  }
  return true;
}

bool cli_parse(const CliSyntax* syntax, int argc, char** argv, void* into, CliFlags* flags) {
  CliFlags ignored;
  return walk(syntax, argc, argv, into, flags ? flags : &ignored);
}

CliFlags cli_flags(const CliSyntax* syntax, int argc, char** argv) {
  CliFlags flags;
  walk(syntax, argc, argv, nullptr, &flags);
  return flags;
}

bool take_file(void* into, const char* arg) {
  ((FileArgs*)into)->files.push_back(arg);
  return true;
}

const char* read_file_command(const CliSyntax* syntax, int argc, char** argv, FileArgs* a) {
  if (!cli_parse(syntax, argc, argv, a, nullptr)) return nullptr;
  if (a->files.size() != 1) {
    tool_fail("%s takes one FILE", syntax->command);
    return nullptr;
  }
  return a->files[0];
}
