# fish completion for runhound: command words, then each command's options.
set -l commands runs log wait wait-quiet release version help
complete -c runhound -f
complete -c runhound -n "not __fish_seen_subcommand_from $commands" -a runs -d 'list runs: status, branch, duration'
complete -c runhound -n "not __fish_seen_subcommand_from $commands" -a log -d "print a run's job log"
complete -c runhound -n "not __fish_seen_subcommand_from $commands" -a wait -d 'block until the newest run finishes'
complete -c runhound -n "not __fish_seen_subcommand_from $commands" -a wait-quiet -d 'block until few enough heavy builds are active'
complete -c runhound -n "not __fish_seen_subcommand_from $commands" -a release -d 'release assets + download URLs'
complete -c runhound -n "not __fish_seen_subcommand_from $commands" -a version -d 'print the version'
complete -c runhound -n "not __fish_seen_subcommand_from $commands" -a help -d 'print the usage text'
complete -c runhound -n '__fish_seen_subcommand_from runs' -l limit -x -d 'max jobs to list (default 10)'
complete -c runhound -n '__fish_seen_subcommand_from log' -l job -x -d 'job index within the run (default 0)'
complete -c runhound -n '__fish_seen_subcommand_from wait wait-quiet' -l timeout -x -d 'total time budget (default 30m)'
complete -c runhound -n '__fish_seen_subcommand_from wait' -l interval -x -d 'poll interval (default 15s)'
complete -c runhound -n '__fish_seen_subcommand_from wait' -l commit -x -d 'wait for the runs of this commit (full or abbreviated SHA)'
complete -c runhound -n '__fish_seen_subcommand_from wait-quiet' -l interval -x -d 'poll interval (default 20s)'
complete -c runhound -n '__fish_seen_subcommand_from wait-quiet' -l max-active -x -d 'max simultaneously active builds (default 1)'
complete -c runhound -n '__fish_seen_subcommand_from runs wait wait-quiet release' -l json -d 'print the result as JSON'
