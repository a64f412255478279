# Bash completion for kdzindex: its options anywhere until --; as the argument, any file (the
# index to list) when --list is on the line, otherwise folders and KDZ.DAT, which name the
# database to index.
_kdzindex() {
  local cur=${COMP_WORDS[COMP_CWORD]} word i
  local options=true list=false
  for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
    [ "$i" -eq "$COMP_CWORD" ] && continue
    word=${COMP_WORDS[i]}
    if [[ $word == -- ]]; then
      # Past --, every word is the argument; before the cursor, no option may follow.
      [ "$i" -lt "$COMP_CWORD" ] && options=false
      break
    fi
    [[ $word == --list ]] && list=true
  done
  if $options && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-q --check --list --quiet --help --version --' -- "$cur")
    return
  fi
  # Folders get their slash and no space from readline; a name with a blank stays one word.
  compopt -o filenames 2>/dev/null
  if $list; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
  fi
  COMPREPLY=()
  local name
  while IFS= read -r name; do
    if [[ -d $name || $name == KDZ.DAT || $name == */KDZ.DAT ]]; then
      COMPREPLY+=("$name")
    fi
  done < <(compgen -f -- "$cur")
}
complete -F _kdzindex kdzindex
