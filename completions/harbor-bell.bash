# bash completion for harbor-bell

_harbor_bell() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local -a words=()

  if ((COMP_CWORD == 1)); then
    if [[ $cur == -* ]]; then
      words=(-h --help --version)
    else
      words=(send hook install uninstall test doctor help)
    fi
  else
    case ${COMP_WORDS[1]} in
      send)
        case $prev in
          --event | -event) words=(stop idle tool) ;;
          --title | -title | --body | -body) ;; # free text
          *) words=(--title --body --event --help) ;;
        esac
        ;;
      install)
        words=(--all --force --help)
        ;;
      uninstall)
        words=(--help)
        ;;
      hook)
        if ((COMP_CWORD == 2)); then
          words=(claude cursor)
        elif ((COMP_CWORD == 3)); then
          case $prev in
            claude) words=(stop idle) ;;
            cursor) words=(stop tool) ;;
          esac
        fi
        ;;
    esac
  fi
  COMPREPLY=($(compgen -W "${words[*]}" -- "$cur"))
}

complete -F _harbor_bell harbor-bell
