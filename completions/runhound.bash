# bash completion for runhound: command words, then each command's options.
_runhound() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "runs log wait wait-quiet release version help" -- "$cur"))
    return
  fi
  # release takes its other words literally: -h there is a tag, not help.
  local opts help=--help
  case ${COMP_WORDS[1]} in
    runs) opts="--limit --json" ;;
    log) opts="--job" ;;
    wait) opts="--timeout --interval --commit --json" ;;
    wait-quiet) opts="--max-active --timeout --interval --json" ;;
    release) opts="--json" help= ;;
    *) return ;;
  esac
  # An option's value is the user's to type.
  case ${COMP_WORDS[COMP_CWORD - 1]} in
    --limit | -limit | --job | -job | --timeout | -timeout | --interval | -interval | \
      --max-active | -max-active | --commit | -commit)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts $help" -- "$cur"))
  fi
}
complete -F _runhound runhound
