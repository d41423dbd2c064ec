/*
 * Builds the sample host's pages as strings and keeps no state between calls. The console page
 * combines a table of selected settings with fixed sections and is padded to a minimum length; the
 * other two texts are short.
 */
#include "tools/sample_host/host_pages.h"

#include <array>
#include <utility>

#include "common/text/ascii_text.h"

namespace morvantel::tools::sample_host {
namespace {

// Far below the console's size, far above an empty answer.
constexpr std::size_t kConsoleMinimumCharacters = 4096;

// Label and value are escaped because setting values may contain markup characters. An unset
// setting keeps its row, with an empty cell.
std::string Row(std::string_view label, const std::optional<std::string>& value) {
  return "      <tr><th>" + common::text::EscapeMarkup(label) + "</th><td>" +
         common::text::EscapeMarkup(value.value_or("")) + "</td></tr>\n";
}

// The settings an operator recognises the instance by; tokens and secrets stay out.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kShownSettings{{
    {"Main site", "Settings:MainSite"},
    {"Applications", "Settings:MainPath"},
    {"Portal", "Settings:PortalPath"},
    {"Logs", "Settings:LogPath"},
    {"Installation type", "Settings:Mode:Type"},
    {"Main instance", "Settings:Mode:Main"},
    {"Management UI port", "Settings:Mode:Management:UIPOrt"},
    {"Management service port", "Settings:Mode:Management:ServicePort"},
    {"Main instance URL", "Settings:Federation:MainServiceUrl"},
}};

constexpr std::array<std::string_view, 8> kConsoleSections{
    "Applications",   "Sites",          "Solutions",  "Users and roles",
    "Data providers", "Scheduled jobs", "Federation", "Updates"};

}  // namespace

// Must stay shorter than kConsoleMinimumCharacters, so that length alone can tell it from the
// console page.
std::string PendingPage() {
  return "<!DOCTYPE html>\n<html><head><title>Morvantel</title></head>\n"
         "<body><h1>Application service pending</h1>\n"
         "<p>The Application Service is starting; the management console follows.</p>\n"
         "</body></html>\n";
}

std::string ConsolePage(const HostSettings& settings) {
  std::string page =
      "<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n"
      "  <title>Morvantel Management Console</title>\n</head>\n<body>\n"
      "  <h1>Morvantel Management Console</h1>\n  <h2>Instance</h2>\n  <table>\n";
  // Whatever key is added to kShownSettings has its value shown on this page, in the order of that
  // array.
  for (const auto& [label, key] : kShownSettings) page += Row(label, settings.Get(key));
  page += "  </table>\n";
  // Section names go in without escaping, which works because they are constants free of markup
  // characters; a name with "&" or "<" would need EscapeMarkup.
  for (const std::string_view section : kConsoleSections) {
    page += "  <section>\n    <h2>" + std::string(section) + "</h2>\n";
    page += "    <p>Manage the " + std::string(section) +
            " of this instance: browse, add, change and remove entries, and see what each "
            "change will touch before it is applied.</p>\n";
    page += "    <ul><li>Overview</li><li>Details</li><li>History</li><li>Settings</li></ul>\n";
    page += "  </section>\n";
  }
  page += "  <footer>Morvantel sample host</footer>\n";
  // Each spacer line adds 77 characters, so a page of 4000 gets two of them and reaches 4154. The
  // closing tags come on top, so the minimum holds for the finished page.
  while (page.size() < kConsoleMinimumCharacters) {
    page += "  <p class=\"spacer\">The console keeps its state in the instance's files.</p>\n";
  }
  return page + "</body>\n</html>\n";
}

// The host is inserted unescaped, so the result suits a plain-text answer and not HTML.
std::string RunningText(std::string_view host) {
  return std::string(host) + " (sample host) is running.\n";
}

}  // namespace morvantel::tools::sample_host
