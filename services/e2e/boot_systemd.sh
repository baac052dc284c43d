#!/bin/bash
# Runs as the first process of new PID, mount, cgroup and network namespaces
# and becomes systemd there. Everything it mounts is private to the
# namespace, and it leaves the machine as it was: the root file system and the
# kernel's settings are read-only inside, /etc, /var, /opt and /home are
# copy-on-write layers kept in WORK, and /run, /tmp and /dev are new.
#
# Only the units listed below exist for this systemd (no generators run), so
# it starts the journal, the system bus and the login manager and nothing of
# the machine's own services: the full boot would also, among others, empty
# the machine's /tmp and write its kernel settings.
#
# Usage: boot_systemd.sh WORK   (WORK: an empty folder of the caller's)
# WORK/share is seen read-only inside as /run/qz-e2e.
set -euo pipefail
work=$1
units=/usr/lib/systemd/system

mount --make-rprivate /
mount -t proc proc /proc
mount --bind /proc/sys /proc/sys
mount -o remount,bind,ro /proc/sys

mkdir -p "$work/units"
for unit in basic.target sysinit.target sockets.target timers.target paths.target slices.target \
            local-fs-pre.target local-fs.target swap.target multi-user.target network.target \
            nss-user-lookup.target shutdown.target umount.target final.target user.slice user-.slice.d \
            systemd-journald.service systemd-journald.socket systemd-journald-dev-log.socket \
            dbus.service dbus.socket systemd-logind.service dbus-org.freedesktop.login1.service \
            systemd-user-sessions.service user@.service user@.service.d user-runtime-dir@.service; do
  if [ -e "$units/$unit" ]; then cp -a -- "$units/$unit" "$work/units/"; fi
done
wants() {
  mkdir -p "$work/units/$1.wants"
  for unit in "${@:2}"; do ln -s "../$unit" "$work/units/$1.wants/$unit"; done
}
wants sysinit.target systemd-journald.service
wants sockets.target systemd-journald.socket systemd-journald-dev-log.socket dbus.socket
wants multi-user.target dbus.service systemd-logind.service systemd-user-sessions.service
mount --bind "$work/units" "$units"
mount -t tmpfs -o mode=0755 tmpfs /usr/lib/systemd/system-generators

for folder in etc var opt home; do
  mkdir -p "$work/upper/$folder" "$work/overlay/$folder"
  mount -t overlay overlay \
    -o "lowerdir=/$folder,upperdir=$work/upper/$folder,workdir=$work/overlay/$folder" "/$folder"
done
# The machine's own enabled and local units stay out.
mount -t tmpfs -o mode=0755 tmpfs /etc/systemd/system

# /dev with the usual nodes only; the console goes nowhere.
dev=$work/dev
mkdir -p "$dev"
mount -t tmpfs -o mode=0755 tmpfs "$dev"
for node in null zero full random urandom tty; do
  touch "$dev/$node"
  mount --bind "/dev/$node" "$dev/$node"
done
touch "$dev/console"
mount --bind /dev/null "$dev/console"
mkdir "$dev/pts" "$dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$dev/pts"
ln -s pts/ptmx "$dev/ptmx"
mount -t tmpfs -o mode=1777 tmpfs "$dev/shm"
mount --move "$dev" /dev

mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p "$work/share" /run/qz-e2e
mount --bind "$work/share" /run/qz-e2e
mount -o remount,bind,ro /run/qz-e2e

# /tmp of its own; the X server's sockets stay reachable (WORK is out of sight from here on).
mkdir -p "$work/tmp/.X11-unix"
chmod 1777 "$work/tmp"
if [ -d /tmp/.X11-unix ]; then mount --bind /tmp/.X11-unix "$work/tmp/.X11-unix"; fi
mount --rbind "$work/tmp" /tmp

mount -o remount,bind,ro /sys
mount -t cgroup2 cgroup2 /sys/fs/cgroup
mount -o remount,bind,ro /

exec env -i container=qz-e2e /lib/systemd/systemd --system --unit=multi-user.target
