# fish completion for harbor-bell

set -l commands send hook install test doctor help

complete -c harbor-bell -f
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a send -d 'Raise a notification'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a hook -d 'Run as an agent hook'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a install -d 'Write the configuration and register the hooks'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a test -d 'Raise a test notification'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a doctor -d 'Report on the tmux set-up'
complete -c harbor-bell -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print the usage text'

complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l title -r -d 'Notification title'
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l body -r -d 'Notification body'
complete -c harbor-bell -n "__fish_seen_subcommand_from send" -l event -x -a 'stop idle tool' -d 'Event type'

complete -c harbor-bell -n "__fish_seen_subcommand_from install" -l all -d 'Install all'
complete -c harbor-bell -n "__fish_seen_subcommand_from install" -l force -d 'Overwrite existing hooks'

complete -c harbor-bell -n "__fish_seen_subcommand_from hook; and not __fish_seen_subcommand_from cursor claude" -a 'cursor claude' -d 'Agent'
complete -c harbor-bell -n "__fish_seen_subcommand_from hook; and __fish_seen_subcommand_from cursor; and not __fish_seen_subcommand_from stop tool" -a 'stop tool' -d 'Event'
complete -c harbor-bell -n "__fish_seen_subcommand_from hook; and __fish_seen_subcommand_from claude; and not __fish_seen_subcommand_from stop idle" -a 'stop idle' -d 'Event'
