# fish completion for runhound: command words, each command's options (with
# two hyphens or one), the command words after help, and the heavy
# repositories of the configuration where a repository is expected. The
# bash and zsh completions read the same tables and offer the same words.

# One line an option: command, option, its value's name ("-" for an option
# that takes none), and what it does.
set -g __runhound_options \
    'runs       --limit      N    max jobs to list (default 10)' \
    'runs       --json       -    print the result as JSON' \
    'log        --job        N    job name, or index within the run (default 0)' \
    "log        --failed     -    print each failed job's failed step (or its whole log)" \
    'log        --tail       N    print only the last N lines of the log' \
    "log        --follow     -    print a running job's log as it grows, then its verdict" \
    'log        --interval   D    poll interval of --follow (default 2s)' \
    'log        --timeout    D    how long --follow waits for the job to end (default 30m)' \
    'wait       --timeout    D    total time budget (default 30m)' \
    'wait       --interval   D    poll interval (default 15s)' \
    'wait       --commit     SHA  wait for the runs of this commit (full or abbreviated SHA)' \
    "wait       --pr         N    wait for the runs of this pull request's head commit" \
    'wait       --fail-fast  -    end RED as soon as a job has failed' \
    'wait       --json       -    print the result as JSON' \
    'wait-quiet --max-active N    max simultaneously active builds (default 1)' \
    'wait-quiet --timeout    D    total time budget (default 30m)' \
    'wait-quiet --interval   D    poll interval (default 20s)' \
    'wait-quiet --json       -    print the result as JSON' \
    'release    --json       -    print the result as JSON' \
    'rerun      --failed     -    re-run only the failed and cancelled jobs' \
    'rerun      --job        N    re-run only this job (name, or index within the run)' \
    'rerun      --wait       -    then wait for the attempt it made, as wait does' \
    'rerun      --timeout    D    total time budget of --wait (default 30m)' \
    'rerun      --interval   D    poll interval of --wait (default 15s)' \
    'rerun      --fail-fast  -    with --wait, end RED as soon as a job has failed' \
    'rerun      --json       -    print the result of --wait as JSON' \
    'doctor     --json       -    print the checks as JSON'
# One line a command word: the word, whether its first other word is a
# repository, and what it does.
set -g __runhound_commands \
    'runs       repo  list runs: status, branch, duration' \
    "log        repo  print a run's job log" \
    'wait       repo  block until the newest run finishes' \
    'wait-quiet -     block until few enough heavy builds are active' \
    'release    repo  release assets + download URLs' \
    'rerun      repo  run a run again (Gitea 1.26 and later), and wait for it' \
    'doctor     repo  check the configuration, server, token, routes and log store' \
    'version    -     print the version' \
    "help       -     print the usage text, or a command's options"
# Commands that take -h and --help (release takes such words as a tag).
set -g __runhound_help_commands runs log wait wait-quiet rerun doctor

# The heavy_repos names of the configuration file, found as runhound finds
# it. The file is only read as text: names of letters, digits, "-", "_" and
# "." are taken, anything else is left out.
function __runhound_heavy_repos
    set -l file
    if set -q RUNHOUND_CONFIG; and test -n "$RUNHOUND_CONFIG"
        set file $RUNHOUND_CONFIG
    else if set -q XDG_CONFIG_HOME; and string match -q '/*' -- $XDG_CONFIG_HOME
        set file $XDG_CONFIG_HOME/runhound/config.json
    else if set -q HOME; and string match -q '/*' -- $HOME
        set file $HOME/.config/runhound/config.json
    else
        return
    end
    test -f $file -a -r $file; or return
    head -c 1048576 -- $file | tr '\n\r\t' '   ' \
        | sed -n 's/.*"[Hh][Ee][Aa][Vv][Yy]_[Rr][Ee][Pp][Oo][Ss]"[[:space:]]*:[[:space:]]*\[\([^]]*\)\].*/\1/p' \
        | tr ',' '\n' | sed -n 's/^[[:space:]]*"\([A-Za-z0-9_.-]*\)"[[:space:]]*$/\1/p'
end

# The words to offer for the command line as it stands, each with a tab and
# its description.
function __runhound_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l n (count $words)
    set -l cands
    if test $n -eq 1
        for line in $__runhound_commands
            set -l f (string split -n ' ' -- $line)
            set -a cands "$f[1]"\t(string join ' ' -- $f[3..-1])
        end
    else if test "$words[2]" = help
        test $n -eq 2; or return
        for line in $__runhound_commands
            set -l f (string split -n ' ' -- $line)
            contains -- $f[1] help version; or set -a cands $f[1]
        end
    else
        set -l cmd $words[2]
        set -l known
        for line in $__runhound_commands
            set -l f (string split -n ' ' -- $line)
            test "$f[1]" = "$cmd"; and set known 1
        end
        test -n "$known"; or return
        # An option's value is the user's to type.
        for line in $__runhound_options
            set -l f (string split -n ' ' -- $line)
            if test "$f[1]" = "$cmd" -a "$f[3]" != -
                if test "$words[-1]" = "$f[2]" -o "$words[-1]" = (string sub -s 2 -- $f[2])
                    return
                end
            end
        end
        if string match -q -- '-*' $cur
            # "--" forms for "-" and "--…", one-hyphen forms for "-x…".
            set -l dash --
            string match -qr -- '^-[^-]' $cur; and set dash -
            for line in $__runhound_options
                set -l f (string split -n ' ' -- $line)
                test "$f[1]" = "$cmd"; and set -a cands $dash(string sub -s 3 -- $f[2])\t(string join ' ' -- $f[4..-1])
            end
            contains -- $cmd $__runhound_help_commands; and set -a cands {$dash}help
        else
            # The first positional word, where it is a repository.
            set -l positional 0
            set -l skip 0
            for w in $words[3..-1]
                if test $skip -eq 1
                    set skip 0
                    continue
                end
                if string match -qr -- '^-.' $w
                    for line in $__runhound_options
                        set -l f (string split -n ' ' -- $line)
                        if test "$f[1]" = "$cmd" -a "$f[3]" != -
                            if test "$w" = "$f[2]" -o "$w" = (string sub -s 2 -- $f[2])
                                set skip 1
                            end
                        end
                    end
                else
                    set positional (math $positional + 1)
                end
            end
            test $positional -eq 0; or return
            for line in $__runhound_commands
                set -l f (string split -n ' ' -- $line)
                if test "$f[1]" = "$cmd" -a "$f[2]" = repo
                    set -a cands (__runhound_heavy_repos)
                end
            end
        end
    end
    for c in $cands
        string match -q -- "$cur*" (string split -m1 \t -- $c)[1]; and printf '%s\n' $c
    end
end

complete -c runhound -f -a '(__runhound_complete)'
