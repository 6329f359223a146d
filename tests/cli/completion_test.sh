#!/usr/bin/env bash
# The bash completion of api-orlavent, as bash-completion runs it: each line
# typed so far and the words it offers next.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
source /usr/share/bash-completion/bash_completion
source "$1"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/segredo.txt" "$dir/token.txt"

failures=0
# expect "LINE TYPED" "WORDS OFFERED, SORTED"
expect() {
    local line=$1 want=$2 got
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _api_orlavent api-orlavent "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [[ "$got" != "$want" ]]; then
        echo "\"$line\": offered \"$got\", expected \"$want\"" >&2
        failures=$((failures + 1))
    fi
}

expect "api-orlavent " "chamada sms token voz"
expect "api-orlavent s" "sms"
expect "api-orlavent -v " "chamada sms token voz"
expect "api-orlavent --" "--base-url --detalhes --help --version"
expect "api-orlavent token --" "--base-url --client-id --client-secret-file --detalhes --help --version"
expect "api-orlavent sms --d" "--de --detalhes"
expect "api-orlavent sms --c" "--contar"
expect "api-orlavent voz --c" ""
expect "api-orlavent voz --de 1 --" "--base-url --de --detalhes --help --para --texto --token-file --version"
expect "api-orlavent chamada --o" "--origem"
expect "api-orlavent chamada --origem " ""
expect "api-orlavent token --client-secret-file $dir/seg" "$dir/segredo.txt"
expect "api-orlavent sms --token-file $dir/to" "$dir/token.txt"

((failures == 0)) || exit 1
echo "completion: all lines complete as expected"
