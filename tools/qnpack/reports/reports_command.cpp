#include "reports/reports_command.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "io/exit_codes.h"
#include "io/file_system.h"
#include "reports/log_input.h"
#include "io/progress.h"
#include "reports/report_decode.h"
#include "reports/report_html.h"

namespace {

// Records are written out whenever this much has gathered.
const size_t kFlushBytes = 1 << 20;
// Lines between two looks at the progress.
const uint64_t kProgressEvery = 1 << 16;

// An output is written under a temporary name beside it and renamed into
// place only when the run ends well: a failed run keeps the previous file.
struct Output {
  std::string path;
  PendingFile pending;
  bool open = false;
  bool failed = false;
  std::string error;
};

bool ReadKeyFile(const std::string &path, std::string *key, std::string *error) {
  std::vector<uint8_t> bytes;
  std::string why;
  // A key is a short secret; anything larger is not one.
  if (!ReadRegularFile(path, 1 << 16, &bytes, &why)) {
    *error = "--uid-key-file " + why;
    return false;
  }
  key->assign(bytes.begin(), bytes.end());
  return true;
}

bool OpenOutput(const std::string &path, Output *out, std::string *error) {
  out->path = path;
  out->failed = false;
  out->open = !path.empty();
  std::string why;
  if (out->open && !PendingOpen(&out->pending, path, &why)) {
    out->open = false;
    *error = path + ": cannot be written (" + why + ")";
    return false;
  }
  return true;
}

void Write(Output *out, std::string *text) {
  if (out->open && !out->failed && !text->empty() &&
      !PendingWrite(&out->pending, text->data(), text->size(), &out->error))
    out->failed = true;
  text->clear();
}

void Discard(Output *out) {
  if (out->open) PendingDiscard(&out->pending);
  out->open = false;
}

bool CommitOutput(Output *out, std::string *error) {
  if (!out->open) return true;
  out->open = false;
  if (out->failed) {
    PendingDiscard(&out->pending);
    *error = out->error;
    return false;
  }
  return PendingCommit(&out->pending, error);
}

// Line breaks at the end are not part of the key, whether it comes from a
// file (which editors end with one) or from QNPACK_UID_KEY (set from a file
// by $(cat ...) or not), so both give the same key for the same bytes.
void TrimKey(std::string *key) {
  while (!key->empty() && (key->back() == '\n' || key->back() == '\r')) key->pop_back();
}

// Files are the same when they share device and inode, whatever the path
// (links included); "-" is standard input.
bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if ((a == "-" ? fstat(0, &sa) : stat(a.c_str(), &sa)) != 0) return false;
  if ((b == "-" ? fstat(0, &sb) : stat(b.c_str(), &sb)) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Before anything is read or written: an output that is one of the inputs
// (a log, or the uid key, whose loss would make past hashes impossible to
// reproduce) would be overwritten, and a log given twice would count every
// report in it twice.
bool CheckFiles(const ReportsOptions &o, std::string *error) {
  const std::pair<const char *, const std::string *> outputs[] = {
      {"--csv", &o.csv}, {"--jsonl", &o.jsonl}, {"--html", &o.html}};
  std::vector<std::pair<std::string, std::string>> inputs;  // what, path
  for (const std::string &log : o.logs) inputs.push_back({log, log});
  if (!o.uidKeyFile.empty()) inputs.push_back({"the uid key " + o.uidKeyFile, o.uidKeyFile});
  for (size_t i = 0; i < o.logs.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      if (o.logs[k] == o.logs[i] || SameFile(o.logs[k], o.logs[i])) {
        *error = o.logs[i] + " is the same file as " + o.logs[k] + " (a log is read once)";
        return false;
      }
    }
  }
  for (const auto &in : inputs) {
    for (const auto &out : outputs) {
      if (!out.second->empty() && (*out.second == in.second || SameFile(*out.second, in.second))) {
        *error = std::string(out.first) + " " + *out.second + ": is also an input (" + in.first + ")";
        return false;
      }
    }
  }
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < i; ++k)
      if (!outputs[i].second->empty() && (*outputs[i].second == *outputs[k].second ||
                                          SameFile(*outputs[i].second, *outputs[k].second))) {
        *error = std::string(outputs[i].first) + " and " + outputs[k].first + " name the same file";
        return false;
      }
  return true;
}

void Name(ReportsRun *run, const std::string &file, uint64_t lineNumber, const char *reason) {
  if (run->problems)
    fprintf(run->problems, "%s:%llu: %s\n", file.c_str(), static_cast<unsigned long long>(lineNumber), reason);
}

bool InDates(const ReportsOptions &o, const LogTime &t) {
  if (!o.hasSince && !o.hasUntil) return true;
  return t.known && (!o.hasSince || t.day >= o.since) && (!o.hasUntil || t.day <= o.until);
}

}  // namespace

bool CheckReportsOptions(ReportsOptions *o, const char *uidKeyEnv, std::string *error) {
  if (o->sqlSchema) return true;
  if (o->logs.empty()) {
    *error = "LOG is required";
    return false;
  }
  if (o->hasSince && o->hasUntil && o->since > o->until) {
    *error = "--since is after --until";
    return false;
  }
  bool records = !o->csv.empty() || !o->jsonl.empty();
  if (records && !o->exportOptions.keepUid) {
    if (!o->uidKeyFile.empty()) {
      if (!ReadKeyFile(o->uidKeyFile, &o->exportOptions.uidKey, error)) return false;
    } else if (uidKeyEnv) {
      o->exportOptions.uidKey = uidKeyEnv;
    }
    TrimKey(&o->exportOptions.uidKey);
    if (o->exportOptions.uidKey.empty()) {
      *error = "--csv and --jsonl replace the uid by a keyed hash: give the key with --uid-key-file FILE or "
               "QNPACK_UID_KEY (or write the uid itself with --keep-uid)";
      return false;
    }
  }
  return true;
}

void TakeLogLine(ReportsRun *run, const char *line, size_t length, bool tooLong, const std::string &file,
                 uint64_t lineNumber) {
  ReportSummary &s = run->summary;
  const ReportsOptions &o = *run->options;
  ++s.lines;
  if (tooLong) {
    ++s.tooLong;
    Name(run, file, lineNumber, "line longer than 64 KiB");
    return;
  }
  if (length == 0 || (length == 1 && line[0] == '\r')) return;  // blank lines say nothing
  LogLine l = ParseLogLine(line, length);
  switch (l.kind) {
    case kLogOtherRequest:
      ++s.otherRequests;
      return;
    case kLogNotAccessLog:
      ++s.notAccessLog;
      Name(run, file, lineNumber, "not an access-log line or m= value");
      return;
    case kLogBadTime:
      ++s.badTime;
      Name(run, file, lineNumber, "unreadable time");
      return;
    case kLogReport:
      break;
  }
  if (!InDates(o, l.time)) {
    ++s.outsideDates;
    return;
  }
  qn::WebInstallerResult1Message m;
  ReportProblem problem = DecodeReport(l.query, l.queryLength, &run->decoded, &m);
  if (problem != kReportValid) {
    ++s.problems[problem];
    Name(run, file, lineNumber, ReportProblemText(problem));
    return;
  }
  AddReport(&s, m, l.time);
  if (!o.csv.empty()) AppendCsvRecord(&run->csv, o.exportOptions, m, l.time);
  if (!o.jsonl.empty()) AppendJsonRecord(&run->jsonl, o.exportOptions, m, l.time);
}

int RunReportsCommand(ReportsOptions o, bool nameInvalidLines, ProgressLine *progress) {
  std::string error;
  if ((!o.sqlSchema && !CheckFiles(o, &error)) || !CheckReportsOptions(&o, getenv("QNPACK_UID_KEY"), &error)) {
    fprintf(stderr, "qnpack: error: reports: %s\n", error.c_str());
    return kQnpackUsage;
  }
  if (o.sqlSchema) {
    fputs(SqlSchema(o.exportOptions).c_str(), stdout);
    return kQnpackSuccess;
  }
  // Every output is opened before the logs are read, so that one that cannot
  // be written ends the run before the work.
  Output csv, jsonl, html;
  if (!OpenOutput(o.csv, &csv, &error) || !OpenOutput(o.jsonl, &jsonl, &error) ||
      !OpenOutput(o.html, &html, &error)) {
    fprintf(stderr, "qnpack: error: %s\n", error.c_str());
    Discard(&csv);
    Discard(&jsonl);
    return kQnpackFailed;
  }
  std::unique_ptr<ReportsRun> run(new ReportsRun());
  run->options = &o;
  run->problems = nameInvalidLines ? stderr : nullptr;
  if (!o.csv.empty()) run->csv = CsvHeader(o.exportOptions);
  bool ok = true;
  for (const std::string &path : o.logs) {
    LogInput in;
    if (!OpenLogInput(path, &in, &error)) {
      fprintf(stderr, "qnpack: error: %s\n", error.c_str());
      ok = false;
      continue;
    }
    std::string stage = "reading " + path;
    ProgressStart(progress, stage.c_str());
    const char *line;
    size_t length;
    bool tooLong;
    while (NextLogLine(&in, &line, &length, &tooLong)) {
      TakeLogLine(run.get(), line, length, tooLong, path, in.lineNumber);
      if (run->csv.size() >= kFlushBytes) Write(&csv, &run->csv);
      if (run->jsonl.size() >= kFlushBytes) Write(&jsonl, &run->jsonl);
      if (in.lineNumber % kProgressEvery == 0) ProgressReport(progress, LogInputOffset(in), in.fileSize);
    }
    ProgressEnd(progress);
    if (in.failed) {
      fprintf(stderr, "qnpack: error: %s: the compressed data is damaged after line %llu\n", path.c_str(),
              static_cast<unsigned long long>(in.lineNumber));
      ok = false;
    }
    CloseLogInput(&in);
  }
  Write(&csv, &run->csv);
  Write(&jsonl, &run->jsonl);
  fputs(SummaryText(run->summary, 15).c_str(), stdout);
  fflush(stdout);
  if (!o.html.empty()) {
    std::string page = SummaryHtml(run->summary, "Web installer field reports");
    Write(&html, &page);
  }
  // A run that failed anywhere replaces none of the previous outputs.
  for (Output *out : {&csv, &jsonl, &html}) {
    if (!ok) {
      Discard(out);
    } else if (!CommitOutput(out, &error)) {
      fprintf(stderr, "qnpack: error: %s\n", error.c_str());
      ok = false;
    }
  }
  return ok ? kQnpackSuccess : kQnpackFailed;
}
