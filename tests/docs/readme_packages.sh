#!/usr/bin/env bash
# The README's list of Debian packages is the one scripts/setup.sh installs:
# every package of the setup's list appears in the README's block, and the
# block names no package the setup does not install.
set -euo pipefail
root=$1
setup=$(sed -n '/^packages=(/,/)/p' "$root/scripts/setup.sh" | tr -d '()' | sed 's/packages=//' |
        tr -s ' \n' '\n' | sed '/^$/d' | sort)
readme=$(awk '/the list is the one in/{found=1} found && /^```$/{n++; next} n==1{print} n==2{exit}' \
         "$root/README.md" | tr -s ' \n' '\n' | sed '/^$/d' | sort)
if [ -z "$readme" ]; then
  echo "README: no package block after 'the list is the one in scripts/setup.sh'" >&2
  exit 1
fi
if [ "$setup" != "$readme" ]; then
  echo "README's package list and scripts/setup.sh's differ:" >&2
  diff <(echo "$setup") <(echo "$readme") >&2 || true
  exit 1
fi
echo "README lists the $(echo "$setup" | wc -l) packages scripts/setup.sh installs"
