# Bash completion for kdzindex: its options while they may still come (before any other
# argument and before --); after --list, any file (the index to list); otherwise folders and
# KDZ.DAT, which name the database to index.
_kdzindex() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} word i
  local options=true
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -- || $word != -* || $word == - ]]; then
      options=false
      break
    fi
  done
  if $options && [[ $prev == --list ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
  fi
  if $options && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-q --check --list --quiet --help --version --' -- "$cur")
    return
  fi
  # Folders get their slash and no space from readline; a name with a blank stays one word.
  compopt -o filenames 2>/dev/null
  COMPREPLY=()
  local name
  while IFS= read -r name; do
    if [[ -d $name || $name == KDZ.DAT || $name == */KDZ.DAT ]]; then
      COMPREPLY+=("$name")
    fi
  done < <(compgen -f -- "$cur")
}
complete -F _kdzindex kdzindex
