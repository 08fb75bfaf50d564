# fish completion for harbor-bell

set -l commands send hook install uninstall test doctor help
# Before the command word; -h, --help and --version take no command after them.
set -l first "not __fish_seen_subcommand_from $commands; and not __fish_seen_argument -s h -l help -l version"

complete -c harbor-bell -f
complete -c harbor-bell -n "$first" -a send -d 'Raise a notification'
complete -c harbor-bell -n "$first" -a hook -d 'Run as an agent hook'
complete -c harbor-bell -n "$first" -a install -d 'Write the configuration and register the hooks'
complete -c harbor-bell -n "$first" -a uninstall -d 'Remove the hooks that install registered'
complete -c harbor-bell -n "$first" -a test -d 'Raise a test notification'
complete -c harbor-bell -n "$first" -a doctor -d 'Report on the tmux set-up'
complete -c harbor-bell -n "$first" -a help -d 'Print the usage text'
complete -c harbor-bell -n "$first" -s h -l help -d 'Print the usage text'
complete -c harbor-bell -n "$first" -l version -d 'Print the version'

# Titles and bodies are free text: -x takes an argument and offers no files.
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l title -x -d 'Notification title'
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l body -x -d 'Notification body'
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l event -x -a 'stop idle tool' -d 'Event type'
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l help -d 'List the flags'

complete -c harbor-bell -n "__fish_seen_subcommand_from install" -l all -d 'Install all'
complete -c harbor-bell -n "__fish_seen_subcommand_from install" -l force -d 'Overwrite existing hooks'
complete -c harbor-bell -n "__fish_seen_subcommand_from install" -l help -d 'List the flags'

complete -c harbor-bell -n "__fish_seen_subcommand_from uninstall" -l help -d 'List the flags'

# hook takes the agent as its first word and the event as its second.
complete -c harbor-bell -n "__fish_seen_subcommand_from hook; and __fish_is_nth_token 2" -a 'claude cursor' -d Agent
complete -c harbor-bell -n "__fish_seen_subcommand_from hook; and __fish_is_nth_token 3; and test (__fish_nth_token 2) = claude" -a 'stop idle' -d Event
complete -c harbor-bell -n "__fish_seen_subcommand_from hook; and __fish_is_nth_token 3; and test (__fish_nth_token 2) = cursor" -a 'stop tool' -d Event
