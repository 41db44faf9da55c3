/*
 * Defines the reports subcommand, filling a ReportsOptions while CLI11 parses the command line.
 * Each date option is checked by kDate, then parsed again by its callback into days since
 * 1970-01-01, which also sets its has flag. Giving both --sql-schema and log files is a parse
 * error.
 */
#include "reports/reports_options.h"

#include "cli/option_kinds.h"
#include "reports/access_log.h"

namespace {

// An empty result accepts the value; any other text is the message for a value that ParseIsoDate
// rejects.
const Check kDate = [](std::string &v) {
  int32_t day;
  return ParseIsoDate(v.c_str(), &day) ? std::string() : "\"" + v + "\": not a date (YYYY-MM-DD)";
};

// A day as YYYY-MM-DD, kept as days since 1970-01-01.
CLI::Option *Date(CLI::App *c, const char *name, bool *given, int32_t *day, const char *help) {
  // The callback copies the pointers given and day, so the options they point into must outlive
  // parsing; given records whether the parse succeeded.
  return c
      ->add_option_function<std::string>(
          name, [=](const std::string &v) { *given = ParseIsoDate(v.c_str(), day); }, help)
      ->type_name("DATE")
      ->check(Rule(kDate));
}

}  // namespace

CLI::App *DefineReportsCommand(CLI::App *app, ReportsOptions *o) {
  CLI::App *c = Command(
      app, "reports", "summarise the web installer's result reports from access logs",
      "Reads the web installer's result reports (GET /?m=...) from access logs in the common or\n"
      "combined format, plain or gzip-compressed, or from files of bare m= values (\"-\" reads\n"
      "standard input), and prints a summary. Lines that are not valid reports are counted by\n"
      "reason and never stop the run. --csv and --jsonl replace the uid by a keyed hash (uidHash)\n"
      "whose key comes from --uid-key-file or QNPACK_UID_KEY.");
  // Positional and backed by a vector, so it takes any number of log names.
  CLI::Option *logs = c->add_option("LOG", o->logs, "access logs, plain or .gz; \"-\" reads standard input");
  Date(c, "--since", &o->hasSince, &o->since,
       "only reports logged on this day or later (YYYY-MM-DD, the server's local date)");
  Date(c, "--until", &o->hasUntil, &o->until, "only reports logged on this day or before");
  Text(c, "--csv", "FILE", &o->csv, "one decoded record per report, as CSV");
  Text(c, "--jsonl", "FILE", &o->jsonl, "one decoded record per report, as JSON Lines");
  Text(c, "--html", "FILE", &o->html, "the summary as one self-contained page with charts");
  Text(c, "--uid-key-file", "FILE", &o->uidKeyFile, "the key of the uid hash");
  Switch(c, "--keep-uid", &o->exportOptions.keepUid, "write the uid itself instead of its hash");
  Switch(c, "--sql-schema", &o->sqlSchema,
         "print the PostgreSQL table of the --csv records and the psql command that loads them, and read nothing")
      ->excludes(logs);
  return c;
}
