# shellcheck shell=bash
# The table of figures the benchmark scripts print, sourced by them: rows are
# added with row() (or to `rows` directly, as "measure|value|goal|note"),
# figures that could not be measured to `missing`; print_table prints them
# all and exits 1 when something is missing.
rows=()     # "measure|value|goal|note"
missing=()  # figures that could not be measured

row() { rows+=("$1|$2|${3:-}|${4:-}"); }

# print_table HEADING NOTE VALUE_WIDTH: the heading gets the date, the
# machine and its load average appended.
print_table() {
  local heading=$1 note=$2 width=$3
  echo
  echo "$heading, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(uname -m)), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "$note"
  echo
  local fmt="%-50s %-${width}s %-10s %s\n"
  # shellcheck disable=SC2059
  printf "$fmt" "measure" "value" "goal" "note"
  # shellcheck disable=SC2059
  printf "$fmt" "-------" "-----" "----" "----"
  local r m v g n
  for r in "${rows[@]}"; do
    IFS='|' read -r m v g n <<<"$r"
    # shellcheck disable=SC2059
    printf "$fmt" "$m" "$v" "$g" "$n"
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo
    echo "not measured: ${missing[*]}"
    exit 1
  fi
}
