#!/usr/bin/env bash
# Gives a node directory made from examples/node passwords of its own: the
# example's passwords, which anyone who has read the example knows, are
# replaced in USERPASS.SYS and PASSWORD.SYS by random ones, shown here this
# once. tools/run-node.sh runs it when it makes ./run. (A node whose files
# still hold the example's passwords takes logins from loopback only.)
set -euo pipefail
dir=${1:?usage: first-run-passwords.sh DIRECTORY}
random_password() { od -An -tx1 -N8 /dev/urandom | tr -d ' \n'; }
replace() { # file, example password, new password
    sed -i "s/^\([^;#[:space:]][^[:space:]]*[[:space:]]\+\)$2[[:space:]]*\$/\1$3/" "$1"
}
# Files of passwords are for the node's own user only, and so is the log,
# which names users, their addresses and what they typed: narrowed before
# the new passwords go in, so that none is readable by others even for a
# moment or after a step that fails.
for f in USERPASS.SYS PASSWORD.SYS POPUSERS.SYS; do
    if [ -e "$dir/$f" ]; then chmod 600 "$dir/$f"; fi
done
mkdir -p "$dir/LOG"
chmod 700 "$dir/LOG"
user=$(random_password)
sysop=$(random_password)
replace "$dir/USERPASS.SYS" demo "$user"
replace "$dir/PASSWORD.SYS" sysoppass "$sysop"
cat <<TEXT
First run: the example's passwords are replaced by new ones (shown only now):
  user  Q7QRN  password $user   ($dir/USERPASS.SYS)
  sysop Q7QRN  password $sysop   ($dir/PASSWORD.SYS, "@ <password>" at the prompt)
TEXT
