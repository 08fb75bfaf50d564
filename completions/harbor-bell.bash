# bash completion for harbor-bell

_harbor_bell() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}

  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W 'send hook install test doctor help' -- "$cur"))
    return
  fi

  case ${COMP_WORDS[1]} in
    hook)
      if ((COMP_CWORD == 2)); then
        COMPREPLY=($(compgen -W 'cursor claude' -- "$cur"))
      elif ((COMP_CWORD == 3)); then
        case $prev in
          cursor) COMPREPLY=($(compgen -W 'stop tool' -- "$cur")) ;;
          claude) COMPREPLY=($(compgen -W 'stop idle' -- "$cur")) ;;
        esac
      fi
      ;;
    send)
      case $prev in
        --event | -event) COMPREPLY=($(compgen -W 'stop idle tool' -- "$cur")) ;;
        --title | -title | --body | -body) ;;
        *) COMPREPLY=($(compgen -W '--title --body --event --help' -- "$cur")) ;;
      esac
      ;;
    install)
      COMPREPLY=($(compgen -W '--all --force --help' -- "$cur"))
      ;;
  esac
}

complete -F _harbor_bell harbor-bell
