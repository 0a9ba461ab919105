#!/bin/bash
# Self-tests of the simulated environment. Needs root (unshare/nsenter), like simctl itself.
# Ends with a plain "N passed, N failed, N skipped" line; exit code 0 only when all passed.
set -u
cd "$(dirname "$0")/tests" || exit 1
exec /usr/bin/python3 -Es - "$@" <<'PY'
import sys
import unittest

names = sys.argv[1:]
loader = unittest.TestLoader()
suite = loader.loadTestsFromNames(names) if names else loader.discover(".", pattern="test_*.py")
result = unittest.TextTestRunner(verbosity=2).run(suite)
failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
skipped = len(result.skipped)
passed = result.testsRun - failed - skipped
print("sim: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
sys.exit(0 if failed == 0 and result.testsRun > 0 else 1)
PY
