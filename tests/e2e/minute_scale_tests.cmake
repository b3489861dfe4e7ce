# The end-to-end tests that wait out a one-minute supervision limit spend that minute idle. They
# keep the links in /dev to themselves but let the rest of the suite run beside them, start
# first so that it does (a high cost, until CTest has measured them), and carry the label
# "minutes" for the configurations that leave them out.
set_tests_properties(
  Dc09E2eTest.NullsKeepTheirObjectHeard
  ServiceE2eTest.ASilentConsoleHoldsUpNothingButTheReports
  SupervisionRestartE2eTest.SilenceCountsFromTheLastMessageAcrossTheRestart
  PROPERTIES LABELS "e2e;minutes" RUN_SERIAL FALSE COST 1000)
