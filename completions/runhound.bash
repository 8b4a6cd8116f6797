# bash completion for runhound: command words, each command's options (with
# two hyphens or one), the command words after help, and the heavy
# repositories of the configuration where a repository is expected. The
# zsh and fish completions read the same tables and offer the same words.

# One line an option: command, option, its value's name ("-" for an option
# that takes none), and what it does.
_runhound_options='
runs       --limit      N    max jobs to list (default 10)
runs       --json       -    print the result as JSON
log        --job        N    job name, or index within the run (default 0)
log        --failed     -    print each failed job'"'"'s failed step (or its whole log)
log        --tail       N    print only the last N lines of the log
log        --follow     -    print a running job'"'"'s log as it grows, then its verdict
log        --interval   D    poll interval of --follow (default 2s)
log        --timeout    D    how long --follow waits for the job to end (default 30m)
wait       --timeout    D    total time budget (default 30m)
wait       --interval   D    poll interval (default 15s)
wait       --commit     SHA  wait for the runs of this commit (full or abbreviated SHA)
wait       --pr         N    wait for the runs of this pull request'"'"'s head commit
wait       --fail-fast  -    end RED as soon as a job has failed
wait       --json       -    print the result as JSON
wait-quiet --max-active N    max simultaneously active builds (default 1)
wait-quiet --timeout    D    total time budget (default 30m)
wait-quiet --interval   D    poll interval (default 20s)
wait-quiet --json       -    print the result as JSON
release    --json       -    print the result as JSON
rerun      --failed     -    re-run only the failed and cancelled jobs
rerun      --job        N    re-run only this job (name, or index within the run)
rerun      --wait       -    then wait for the attempt it made, as wait does
rerun      --timeout    D    total time budget of --wait (default 30m)
rerun      --interval   D    poll interval of --wait (default 15s)
rerun      --fail-fast  -    with --wait, end RED as soon as a job has failed
rerun      --json       -    print the result of --wait as JSON
doctor     --json       -    print the checks as JSON
'
# One line a command word: the word, whether its first other word is a
# repository, and what it does.
_runhound_commands='
runs       repo  list runs: status, branch, duration
log        repo  print a run'"'"'s job log
wait       repo  block until the newest run finishes
wait-quiet -     block until few enough heavy builds are active
release    repo  release assets + download URLs
rerun      repo  run a run again (Gitea 1.26 and later), and wait for it
doctor     repo  check the configuration, server, token, routes and log store
version    -     print the version
help       -     print the usage text, or a command'"'"'s options
'
# Commands that take -h and --help (release takes such words as a tag).
_runhound_help_commands="runs log wait wait-quiet rerun doctor"

# The heavy_repos names of the configuration file, found as runhound finds
# it. The file is only read as text: names of letters, digits, "-", "_" and
# "." are taken, anything else is left out.
_runhound_heavy_repos() {
  local file
  if [[ -n ${RUNHOUND_CONFIG-} ]]; then
    file=$RUNHOUND_CONFIG
  elif [[ ${XDG_CONFIG_HOME-} == /* ]]; then
    file=$XDG_CONFIG_HOME/runhound/config.json
  elif [[ ${HOME-} == /* ]]; then
    file=$HOME/.config/runhound/config.json
  else
    return
  fi
  [[ -f $file && -r $file ]] || return
  head -c 1048576 -- "$file" | tr '\n\r\t' '   ' |
    sed -n 's/.*"[Hh][Ee][Aa][Vv][Yy]_[Rr][Ee][Pp][Oo][Ss]"[[:space:]]*:[[:space:]]*\[\([^]]*\)\].*/\1/p' |
    tr ',' '\n' | sed -n 's/^[[:space:]]*"\([A-Za-z0-9_.-]*\)"[[:space:]]*$/\1/p'
}

_runhound() {
  local cur=${COMP_WORDS[COMP_CWORD]} cmd=${COMP_WORDS[1]} words=() line
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    while read -r line; do
      [[ -n $line ]] && words+=("${line%% *}")
    done <<<"$_runhound_commands"
  elif [[ $cmd == help ]]; then
    ((COMP_CWORD == 2)) || return
    while read -r line; do
      line=${line%% *}
      [[ -n $line && $line != help && $line != version ]] && words+=("$line")
    done <<<"$_runhound_commands"
  else
    local c o v rest known=
    while read -r c o v rest; do
      [[ $c == "$cmd" ]] || continue
      known=1
      # An option's value is the user's to type.
      local prev=${COMP_WORDS[COMP_CWORD - 1]}
      [[ $v != - && ($prev == "$o" || $prev == "${o#-}") ]] && return
    done <<<"$_runhound_options"
    [[ -n $known || " $_runhound_commands " == *" $cmd "* ]] || return
    if [[ $cur == -* ]]; then
      # "--" forms for "-" and "--…", one-hyphen forms for "-x…".
      local dash=--
      [[ $cur == -[!-]* ]] && dash=-
      while read -r c o v rest; do
        [[ $c == "$cmd" ]] && words+=("$dash${o#--}")
      done <<<"$_runhound_options"
      [[ " $_runhound_help_commands " == *" $cmd "* ]] && words+=("${dash}help")
    else
      # The first positional word, where it is a repository.
      local i positional=0
      for ((i = 2; i < COMP_CWORD; i++)); do
        local w=${COMP_WORDS[i]}
        if [[ $w == -?* ]]; then
          while read -r c o v rest; do
            [[ $c == "$cmd" && $v != - && ($w == "$o" || $w == "${o#-}") ]] && ((i++))
          done <<<"$_runhound_options"
        else
          ((positional++))
        fi
      done
      ((positional == 0)) || return
      while read -r c o rest; do
        [[ $c == "$cmd" && $o == repo ]] || continue
        while read -r line; do
          [[ -n $line ]] && words+=("$line")
        done < <(_runhound_heavy_repos)
      done <<<"$_runhound_commands"
    fi
  fi
  local w
  for w in "${words[@]}"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
  done
}
complete -F _runhound runhound
