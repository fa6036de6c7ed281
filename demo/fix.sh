#!/bin/sh
# The demo's fix-up script: the updater runs it with its application directory after a
# successful installation. It only notes that it ran.
echo "fix.sh ran for $1 at $(date -u +%Y-%m-%dT%H:%M:%SZ)" >>"$1/fix.log"
