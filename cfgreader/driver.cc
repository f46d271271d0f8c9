// cfgreader driver (being written)
