#!/bin/sh
# Runs a test inside a throwaway PostgreSQL cluster (pg_virtualenv from
# postgresql-common); without it the test is skipped (exit code 77).
if ! command -v pg_virtualenv >/dev/null 2>&1; then
  echo "SKIP: pg_virtualenv is not installed (apt-get install postgresql postgresql-common)"
  exit 77
fi
exec pg_virtualenv "$@"
