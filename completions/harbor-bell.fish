# fish completion for harbor-bell

set -l commands send hook install test doctor help

complete -c harbor-bell -f
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a send -d 'Raise a notification'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a hook -d 'Run as an agent hook'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a install -d 'Write the configuration and register the hooks'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a test -d 'Raise a test notification'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a doctor -d 'Report on the tmux set-up'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print the usage text'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Print the usage text'

# Titles and bodies are free text: -x takes an argument and offers no files.
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l title -x -d 'Notification title'
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l body -x -d 'Notification body'
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l event -x -a 'stop idle tool' -d 'Event type'
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l help -d 'List the flags'

complete -c harbor-bell -n "__fish_seen_subcommand_from install" -l all -d 'Install all'
complete -c harbor-bell -n "__fish_seen_subcommand_from install" -l force -d 'Overwrite existing hooks'
complete -c harbor-bell -n "__fish_seen_subcommand_from install" -l help -d 'List the flags'

# hook takes the agent as its first word and the event as its second.
complete -c harbor-bell -n "__fish_seen_subcommand_from hook; and __fish_is_nth_token 2" -a 'claude cursor' -d Agent
complete -c harbor-bell -n "__fish_seen_subcommand_from hook; and __fish_is_nth_token 3; and test (__fish_nth_token 2) = claude" -a 'stop idle' -d Event
complete -c harbor-bell -n "__fish_seen_subcommand_from hook; and __fish_is_nth_token 3; and test (__fish_nth_token 2) = cursor" -a 'stop tool' -d Event
