## Runs the testthat suite against the installed package (R_LIBS) and ends
## with one summary line; exits non-zero when any test fails or errors.
library(testthat)
library(inhompp)
res <- test_dir(file.path("tests", "testthat"),
                reporter = SummaryReporter$new(show_praise = FALSE),
                stop_on_failure = FALSE)
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
skipped <- df$skipped & !bad
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n",
            sum(!bad & !skipped), sum(bad), sum(skipped)))
if (any(bad)) quit(status = 1)
