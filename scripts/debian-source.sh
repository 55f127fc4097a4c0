# Fetches and unpacks Debian source packages through a private deb-src list
# for the machine's own suites, so the system's apt configuration stays as it
# is. Sourced by the scripts that build from Debian sources.
#
#   debian_source_fetch <apt state dir> <dest dir> <source package>...
#
# Leaves <dest dir>/<package>-<version>/ for each package, patches applied.
debian_source_fetch() {
  local apt_dir=$1 dest=$2
  shift 2
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dest"
  local suites
  suites=$(sed -n 's/^Suites:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  suites=${suites:-bookworm bookworm-updates}
  cat >"$apt_dir/sources/debian-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  local apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
                  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                  -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update || return 1
  (cd "$dest" && apt-get "${apt_opts[@]}" source --download-only "$@") || return 1
  local dsc
  for dsc in "$dest"/*.dsc; do
    (cd "$dest" && dpkg-source --no-check -x "$dsc") || return 1
  done
}
