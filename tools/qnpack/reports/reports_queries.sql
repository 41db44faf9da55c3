-- The summary of `qnpack reports` as queries over the table that
-- `qnpack reports --sql-schema` creates and the CSV of `--csv` fills.
-- Each query stands alone; run them all with: psql -f reports_queries.sql

-- Reports, machines and success (result 0).
SELECT count(*) AS reports,
       count(DISTINCT uidHash) AS machines,
       count(*) FILTER (WHERE result = 0) AS successes,
       round(100.0 * count(*) FILTER (WHERE result = 0) / nullif(count(*), 0), 1) AS success_percent
FROM reports;

-- Reports per day (the server's local date as logged), with the success rate.
SELECT left(time, 10) AS day,
       count(*) AS reports,
       round(100.0 * count(*) FILTER (WHERE result = 0) / count(*), 1) AS success_percent
FROM reports
WHERE time IS NOT NULL
GROUP BY day
ORDER BY day;

-- Result codes, most frequent first.
SELECT result,
       count(*) AS reports,
       round(100.0 * count(*) / sum(count(*)) OVER (), 1) AS share_percent
FROM reports
GROUP BY result
ORDER BY reports DESC, result;

-- Reports and success rate by installer name. Names are grouped as sent;
-- the name is shown as the summary shows it: "(none)" for a report without
-- one, and a sent name that begins with "(" with that "(" escaped, so that
-- no sender can count in the "(none)" row.
SELECT CASE WHEN installerName = '' THEN '(none)'
            WHEN left(installerName, 1) = '(' THEN '\x28' || substr(installerName, 2)
            ELSE installerName END AS installer_name,
       count(*) AS reports,
       round(100.0 * count(*) FILTER (WHERE result = 0) / count(*), 1) AS success_percent
FROM reports
GROUP BY installerName
ORDER BY reports DESC, installer_name;

-- Result codes by installer name.
SELECT CASE WHEN installerName = '' THEN '(none)'
            WHEN left(installerName, 1) = '(' THEN '\x28' || substr(installerName, 2)
            ELSE installerName END AS installer_name,
       result,
       count(*) AS reports
FROM reports
GROUP BY installerName, result
ORDER BY installer_name, reports DESC, result;

-- Download errors (Windows error codes).
SELECT downloadError AS download_error, count(*) AS reports
FROM reports
WHERE downloadError <> 0
GROUP BY downloadError
ORDER BY downloadError;

-- Downloads that delivered the installer (a 200 answer with a length, no
-- error, and the run did not end in a cancel or a download failure): their
-- time in seconds and rate in bytes per second at the 50th, 90th and 99th
-- percentile.
SELECT count(*) AS downloads,
       percentile_disc(0.5) WITHIN GROUP (ORDER BY greatest(downloadMs, 0)) / 1000.0 AS time_p50_s,
       percentile_disc(0.9) WITHIN GROUP (ORDER BY greatest(downloadMs, 0)) / 1000.0 AS time_p90_s,
       percentile_disc(0.99) WITHIN GROUP (ORDER BY greatest(downloadMs, 0)) / 1000.0 AS time_p99_s,
       percentile_disc(0.5) WITHIN GROUP (ORDER BY contentLength * 1000 / greatest(downloadMs, 1)) AS rate_p50,
       percentile_disc(0.9) WITHIN GROUP (ORDER BY contentLength * 1000 / greatest(downloadMs, 1)) AS rate_p90,
       percentile_disc(0.99) WITHIN GROUP (ORDER BY contentLength * 1000 / greatest(downloadMs, 1)) AS rate_p99
FROM reports
WHERE contentLength > 0 AND downloadError = 0 AND result NOT IN (19, 50, 51, 52, 54);

-- Reports whose download was retried, by the number of retries.
SELECT downloadRetries AS retries, count(*) AS reports
FROM reports
WHERE downloadRetries > 0
GROUP BY 1
ORDER BY 1;
