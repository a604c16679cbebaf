// The program side of the differential tests (differential.py): reads one
// request per line on standard input, a JSON object {"op": ..., "in": hex of
// the input bytes, ...}, and answers each with one JSON line {"out": ...},
// where out is null when the operation refuses its input.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common_lib/text/internal/ini_document.h"
#include "common_lib/text/json_text.h"
#include "common_lib/text/pytext.h"
#include "ui/cli_args.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace quillon;

// Results travel as hex so that any bytes survive the JSON lines.
Json bytes_out(const std::string& bytes) {
  return pytext::hex(bytes);
}

// Sections and their entries go out as arrays of pairs, not as JSON objects, so the document's
// order shows and a repeated name would not be merged. A section a holding x = 1 becomes [["61",
// [["78", "31"]]]].
Json run_ini(const std::string& text) {
  config::IniDocument doc;
  try {
    doc.read(text);
  } catch (const config::IniParseError&) {
    // A null pointer converts to JSON null, the answer for refused input. Only a parse error ends
    // here; other exceptions leave run and end the program.
    return nullptr;
  }
  Json sections = Json::array();
  for (const auto& name : doc.sections()) {
    Json entries = Json::array();
    for (const auto& key : doc.keys(name)) {
      // The dereference relies on get finding a value for each key that keys has just listed.
      entries.push_back(Json::array({bytes_out(key), bytes_out(*doc.get(name, key))}));
    }
    sections.push_back(Json::array({bytes_out(name), entries}));
  }
  return sections;
}

Json run_argv(const Json& request) {
  std::vector<std::string> argv = {"QuillonCLI"};
  for (const auto& arg : request.at("args")) {
    // Text that does not decode as hex throws here, so a malformed request cannot pass for an
    // empty argument.
    argv.push_back(pytext::unhex(arg.get<std::string>()).value());
  }
  const ui::ParseOutcome outcome = ui::parse_cli_args(argv, request.at("columns").get<int>());
  Json values = Json::object();
  // An option without a value is left out of the object, while one given as empty text appears as
  // "", so the two stay distinguishable.
  const auto put = [&values](const char* name, const std::optional<std::string>& value) {
    if (value) values[name] = bytes_out(*value);
  };
  put("action", outcome.args.action);
  put("client_token", outcome.args.client_token);
  put("client_proxy", outcome.args.client_proxy);
  put("client_proxy_username", outcome.args.client_proxy_username);
  put("client_proxy_password", outcome.args.client_proxy_password);
  put("client_proxy_ip", outcome.args.client_proxy_ip);
  put("client_proxy_port", outcome.args.client_proxy_port);
  // Status and both texts are reported for every outcome, but values is null unless the arguments
  // were parsed.
  return Json{{"status", outcome.exit_status},
              {"out", bytes_out(outcome.out)},
              {"err", bytes_out(outcome.err)},
              {"values", outcome.kind == ui::ParseOutcome::Kind::Parsed ? values : Json()}};
}

Json run(const Json& request) {
  const std::string op = request.at("op").get<std::string>();
  // This operation is taken before "in" is read, because run_argv works from "args" and "columns"
  // and does not look at "in".
  if (op == "argv") return run_argv(request);
  const std::string in = pytext::unhex(request.at("in").get<std::string>()).value();
  if (op == "strip") return bytes_out(std::string(pytext::strip(in)));
  if (op == "int") {
    const auto value = pytext::int_text(in);
    return value ? Json(*value) : Json();
  }
  if (op == "repr") return bytes_out(pytext::repr(in));
  if (op == "lower") return bytes_out(pytext::lower(in));
  if (op == "float") {
    // The input is the raw eight bytes of a double in this machine's byte order, so no decimal
    // conversion can alter the value under test. On a little-endian machine 000000000000f03f is
    // 1.0.
    double value = 0;
    std::memcpy(&value, in.data(), sizeof value);
    return pytext::float_repr(value);
  }
  if (op == "json_str" || op == "json_dumps") {
    try {
      const Json value = json_loads(in);
      return bytes_out(op == "json_str" ? pytext::str(value) : json_text(value));
    } catch (const nlohmann::json::parse_error&) {
      return nullptr;
    }
  }
  if (op == "ini") return run_ini(in);
  // An unknown operation is not answered with null, which would read as refused input; the
  // exception ends the program.
  throw std::invalid_argument("unknown op " + op);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Without indentation dump escapes line breaks inside strings, so an answer stays on one line.
    // The flush lets a driver read it before it sends the next request.
    std::cout << Json{{"out", run(Json::parse(line))}}.dump() << '\n' << std::flush;
  }
  return 0;
}
